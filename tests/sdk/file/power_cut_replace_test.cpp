// The settings file's atomic replaces against a power cut at each of their
// durability points (docs/appliance.md, "The power cut and the files"): the
// file is always the old one or the new one, whole, with its own mode, and
// the run without a cut leaves the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "power_cut_points.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr char kSettings[] = "/etc/vemoinfo.conf";
const std::string kOld = "hostname=\"box\"\ncodepage=\"enu\"\n";

std::string ModeAndBytes(const ApplianceRoot &root)
{
    struct stat st{};
    if (::stat(root.host(kSettings).c_str(), &st) != 0) return "missing";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
    return mode + ReadFile(root.host(kSettings));
}

struct ReplaceCase {
    const char *title;
    std::vector<std::string> argv;
    std::string next;  // the file's bytes after the operation
};

class SettingsReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(SettingsReplace, IsOldOrNewAtEveryCut)
{
    const ReplaceCase &c = GetParam();
    const auto make = [] {
        auto root = std::make_unique<ApplianceRoot>();
        WriteFile(root->host(kSettings), kOld);
        fs::permissions(root->host(kSettings), fs::perms(0644));
        fs::copy_file(DURABLE_PROBE, root->host("/bin/durable_probe"), fs::copy_options::overwrite_existing);
        return root;
    };
    const auto outcomes = testsupport::CutAtEveryPoint(make, c.argv, ModeAndBytes);
    ASSERT_GE(outcomes.size(), 3u) << "the replace has a point for the new file and one for its folder";
    EXPECT_EQ(outcomes[0].status, 0);
    EXPECT_EQ(outcomes[0].result, "0644 " + c.next);
    for (size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].cut);
        EXPECT_EQ(outcomes[i].status, 137);
        EXPECT_THAT(outcomes[i].result, ::testing::AnyOf("0644 " + kOld, "0644 " + c.next));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SettingsReplace,
    ::testing::Values(ReplaceCase{"SetKey",
                                  {"/bin/durable_probe", "set", kSettings, "codepage", "chs"},
                                  "hostname=\"box\"\ncodepage=\"chs\"\n"},
                      ReplaceCase{"AddKey",
                                  {"/bin/durable_probe", "set", kSettings, "eth0_mtu", "9000"},
                                  kOld + "eth0_mtu=\"9000\"\n"},
                      ReplaceCase{"RemoveKey", {"/bin/durable_probe", "remove", kSettings, "codepage"},
                                  "hostname=\"box\"\n"}),
    [](const ::testing::TestParamInfo<ReplaceCase> &p) { return std::string(p.param.title); });

}  // namespace
