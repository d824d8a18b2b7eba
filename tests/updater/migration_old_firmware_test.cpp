// The real updater on appliances that run an older build, with the
// configuration that build left: every update comes out with the flash
// written, the saved configuration gone, and the conversions its build
// calls for carried out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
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
    std::optional<int> eth0Mtu = std::nullopt;  // the saved jumbo-frame MTU of eth0
    const char *bondOptions = nullptr;          // "BONDING_OPTS" of bond0 after the update
    bool settingsKept = false;                  // "/etc/vemoinfo.conf" byte for byte as before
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
    o.eth0Mtu = c.eth0Mtu;
    auto &box = Make({{"zImage", 0x60000}}, o);
    const std::string infoBefore = ReadFile(box.host("/etc/vemoinfo.conf"));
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
    if (c.settingsKept) {
        EXPECT_EQ(info, infoBefore);
    }
    if (c.bondOptions != nullptr) {
        EXPECT_THAT(ReadFile(box.host("/etc/sysconfig/network-scripts/ifcfg-bond0")),
                    HasSubstr(std::string("BONDING_OPTS=\"") + c.bondOptions + "\"\n"));
        // Networking went down and came up again with the new mode.
        EXPECT_EQ(ReadFile(box.host("/.vemosim/rc.network.calls")), "stop\nstart\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, OldFirmwareUpdate,
    ::testing::Values(
        OldBuildCase{"Legacy107", 107, sim::Model::kStandard, sim::Bond::kNone, {}, {"MTUValue", "eventtest"}},
        OldBuildCase{"Photo424", 424, sim::Model::kStandard, sim::Bond::kNone, {}, {"MTUValue", "eventtest"}},
        // The bond takes eth0's saved jumbo frames; the pause for the flash
        // never reaches the settings.
        OldBuildCase{"BondedAlb865", 865, sim::Model::kStandard, sim::Bond::kAlb,
                     {"eth0_mtu=\"9000\"", "bond0_mtu=\"9000\""}, {"eventtest"}, 9000,
                     "mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0"},
        OldBuildCase{"Bonded866", 866, sim::Model::kStandard, sim::Bond::kAlb, {"eth0_mtu=\"9000\""},
                     {"bond0_mtu", "eventtest"}, 9000, "mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0"},
        // Only the configuration update runs there, after the code pages.
        OldBuildCase{"WholeFlash229", 229, sim::Model::kMSys, sim::Bond::kNone, {"codepage=\"chs\""}, {"eventtest"}},
        OldBuildCase{"Migrated903", 903, sim::Model::kStandard, sim::Bond::kNone, {}, {}, std::nullopt, nullptr, true}),
    [](const ::testing::TestParamInfo<OldBuildCase> &p) { return std::string(p.param.title); });

}  // namespace
