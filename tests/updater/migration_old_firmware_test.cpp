// The real updater on appliances that run an older build, with the
// configuration that build left: every update comes out with the flash
// written, the saved configuration gone, and the conversions its build
// calls for carried out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flash_update_support.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace flashupdate;
using testsupport::ReadFile;
using testsupport::UpdaterOutcome;

namespace {

struct OldBuildCase {
    const char *title;
    int build;
    sim::Model model;
    sim::Bond bond;
    // A line of /etc/vemoinfo.conf after the update, or one that must be gone.
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

class OldFirmwareUpdate : public FlashUpdate, public ::testing::WithParamInterface<OldBuildCase> {};

TEST_P(OldFirmwareUpdate, ComesOutMigrated)
{
    const OldBuildCase &c = GetParam();
    sim::CreateOptions o = WithFlash(c.model);
    o.buildNumber = c.build;
    o.accounts = sim::Accounts::kLocal;
    o.oldConfig = true;
    o.bond = c.bond;
    auto &box = Make({{"zImage", 0x60000}}, o);
    sim::RunOptions run = Booted();
    run.privateNetwork = c.bond != sim::Bond::kNone;
    const UpdaterOutcome out = box.Run({}, run);
    std::string log;
    for (const std::string &line : out.log) log += line + "\n";
    ASSERT_EQ(out.status, 0) << log;
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
    const std::string info = ReadFile(box.host("/etc/vemoinfo.conf"));
    for (const std::string &line : c.present) EXPECT_THAT(info, HasSubstr(line + "\n")) << info;
    for (const std::string &line : c.absent) EXPECT_THAT(info, Not(HasSubstr(line))) << info;
}

INSTANTIATE_TEST_SUITE_P(
    Builds, OldFirmwareUpdate,
    ::testing::Values(
        OldBuildCase{"Legacy107", 107, sim::Model::kStandard, sim::Bond::kNone, {}, {"MTUValue", "eventtest"}},
        OldBuildCase{"Photo424", 424, sim::Model::kStandard, sim::Bond::kNone, {}, {"MTUValue", "eventtest"}},
        OldBuildCase{"BondedAlb865", 865, sim::Model::kStandard, sim::Bond::kAlb, {}, {"eventtest"}},
        OldBuildCase{"Bonded866", 866, sim::Model::kStandard, sim::Bond::kAlb, {}, {"bond0_mtu", "eventtest"}},
        // Only the configuration update runs there, after the code pages.
        OldBuildCase{"WholeFlash229", 229, sim::Model::kMSys, sim::Bond::kNone, {"codepage=\"chs\""}, {"eventtest"}},
        OldBuildCase{"Migrated903", 903, sim::Model::kStandard, sim::Bond::kNone, {}, {}}),
    [](const ::testing::TestParamInfo<OldBuildCase> &p) { return std::string(p.param.title); });

}  // namespace
