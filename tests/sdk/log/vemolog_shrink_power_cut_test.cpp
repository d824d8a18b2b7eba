// An event log's shrink against a power cut at each of its durability
// points (docs/appliance.md, "The power cut and the files"): the log is
// always the whole old ring or the whole shrunk one, never a mix or a
// truncated file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "power_cut_points.h"
#include "vemolog_test_support.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::WriteFile;

namespace {

// The connection log (class 3) by default, with no /etc/vemolog.conf.
constexpr char kConnLog[] = "/var/log/vemoconn.log";

std::string Records(const ApplianceRoot &root)
{
    std::string names;
    for (const auto &r : logtest::WalkRingFile(root.host(kConnLog)).records) names += r.texts[0].substr(0, 1);
    return names;
}

TEST(VemologShrinkPowerCut, TheLogIsTheOldRingOrTheShrunkOneAtEveryCut)
{
    const auto make = [] {
        auto root = std::make_unique<ApplianceRoot>();
        WriteFile(root->host(kConnLog), logtest::Header(16, 136) + logtest::SizedRecord(40, "A") +
                                            logtest::SizedRecord(40, "B") + logtest::SizedRecord(40, "C"));
        fs::copy_file(DURABLE_PROBE, root->host("/bin/durable_probe"), fs::copy_options::overwrite_existing);
        return root;
    };
    const auto outcomes = testsupport::CutAtEveryPoint(make, {"/bin/durable_probe", "shrink", "3", "100"}, Records);
    ASSERT_GE(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].status, 0);
    EXPECT_EQ(outcomes[0].result, "BC");
    for (size_t i = 1; i < outcomes.size(); ++i) {
        SCOPED_TRACE(outcomes[i].cut);
        EXPECT_EQ(outcomes[i].status, 137);
        EXPECT_THAT(outcomes[i].result, ::testing::AnyOf("ABC", "BC"));
    }
}

}  // namespace
