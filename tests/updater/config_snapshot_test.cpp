// A failed update leaves the configuration as it found it: the real updater
// on appliances running an older build (with that build's configuration),
// made to fail after the migration has converted files before and after
// the flash write, and cut off by a power failure in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "flash_update_support.h"
#include "old_firmware_support.h"
#include "tree_state.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using namespace flashupdate;
using testsupport::ReadFile;
using testsupport::UpdaterOutcome;
using testsupport::WriteFile;

namespace {

// A standard appliance with a flash, running build `build` with the
// configuration that build left.
sim::CreateOptions OldBox(int build)
{
    sim::CreateOptions o = WithFlash();
    o.buildNumber = build;
    o.accounts = sim::Accounts::kLocal;
    o.oldConfig = true;
    return o;
}

class ConfigurationKept : public FlashUpdate {};

// What an update leaves behind when it fails: its result for the web
// interface.
const char kResultOnly[] = "+ f 0644 0:0 /tmp/update.progress\n";

struct FailedUpdateCase {
    const char *title;
    int build;
    sim::Bond bond;
    void (*fault)(const testsupport::UpdaterAppliance &);  // what makes the configuration update fail
    const char *logged;                                     // a line of the failure
};

// The manufacturing settings cannot be removed: a folder holds their name.
void ManutilIsAFolder(const testsupport::UpdaterAppliance &box)
{
    fs::remove(box.host("/usr/vemo/etc/manutil.conf"));
    fs::create_directories(box.host("/usr/vemo/etc/manutil.conf/keep"));
}

// A group "ftp" made by a user, and every name it could move to taken.
void FtpGroupAndAllItsNumbersTaken(const testsupport::UpdaterAppliance &box)
{
    std::string groups = "ftp:x:1100:bob\n";
    for (int n = 1; n <= 63; ++n) groups += "ftp" + std::to_string(n) + ":x:" + std::to_string(2000 + n) + ":\n";
    WriteFile(box.host("/etc/group"), ReadFile(box.host("/etc/group")) + groups);
}

const char kManutilFailed[] = "Failed to update [/usr/vemo/etc/manutil.conf]";

class FailedConfigurationUpdate : public FlashUpdate, public ::testing::WithParamInterface<FailedUpdateCase> {};

// The configuration update fails after the build's conversions ran before
// the flash write and after it: the flash is rolled back, and every file of the root is as it
// was, byte for byte, with its mode and owner.
TEST_P(FailedConfigurationUpdate, PutsTheFlashAndEveryConvertedFileBack)
{
    const FailedUpdateCase &c = GetParam();
    sim::CreateOptions o = OldBox(c.build);
    o.bond = c.bond;
    if (c.bond != sim::Bond::kNone) o.eth0Mtu = 9000;
    auto &box = Make({{"zImage", 0x60000}}, o);
    c.fault(box);
    const time_t since = std::time(nullptr);
    const std::string flashBefore = WholeFlash(box);
    const testsupport::TreeState before = Capture(box.root(), since);
    sim::RunOptions run = Booted();
    run.privateNetwork = true;
    const UpdaterOutcome out = box.Run({}, run);
    EXPECT_EQ(out.status, 17);
    EXPECT_TRUE(SameBytes(WholeFlash(box), flashBefore));
    EXPECT_EQ(testsupport::DescribeChanges(before, Capture(box.root(), since)), kResultOnly);
    // It did convert them before it failed.
    EXPECT_THAT(out.log, Contains(HasSubstr(c.logged)));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
}

INSTANTIATE_TEST_SUITE_P(Builds, FailedConfigurationUpdate,
                         ::testing::Values(
                             FailedUpdateCase{"Photo424", 424, sim::Bond::kNone, &ManutilIsAFolder, kManutilFailed},
                             FailedUpdateCase{"CodePages800", 800, sim::Bond::kNone, &ManutilIsAFolder, kManutilFailed},
                             FailedUpdateCase{"BondedAlb865", 865, sim::Bond::kAlb, &ManutilIsAFolder, kManutilFailed},
                             // The FTP accounts' section fails on a box that
                             // also gets every account conversion.
                             FailedUpdateCase{"FtpNamesTaken229", 229, sim::Bond::kNone, &FtpGroupAndAllItsNumbersTaken,
                                              "Failed to add ftp user/group."}),
                         [](const ::testing::TestParamInfo<FailedUpdateCase> &p) { return std::string(p.param.title); });

// The same update without the fault converts those files: the test above
// would pass on a migration that does nothing.
TEST_F(ConfigurationKept, TheSameUpdateWithoutTheFaultConvertsThem)
{
    auto &box = Make({{"zImage", 0x60000}}, OldBox(800));
    const time_t since = std::time(nullptr);
    const testsupport::TreeState before = Capture(box.root(), since);
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const std::string changed = testsupport::DescribeChanges(before, Capture(box.root(), since));
    EXPECT_THAT(changed, HasSubstr("~ f 0644 0:0 /etc/vemoinfo.conf\n"));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
}

// The FTP passive-port step cannot write the settings: the update ends with
// 21 before the flash, and nothing is changed.
TEST_F(ConfigurationKept, AFailedPassivePortStepEndsWith21AndTouchesNothing)
{
    auto &box = Make({{"zImage", 0x60000}}, OldBox(600));
    WriteFile(box.host("/.vemosim/config"),
              ReadFile(box.host("/.vemosim/config")) + "fsync_fail./etc/vemoinfo.conf.?\?\?\?\?\?=errno:5\n");
    const time_t since = std::time(nullptr);
    const std::string flashBefore = WholeFlash(box);
    const testsupport::TreeState before = Capture(box.root(), since);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 21);
    EXPECT_TRUE(SameBytes(WholeFlash(box), flashBefore));
    EXPECT_EQ(testsupport::DescribeChanges(before, Capture(box.root(), since)), kResultOnly);
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
}

// A power cut during the flash write, after the conversions before it: the
// next run of the same update puts the configuration it found back first
// and converts it again, so the box ends as one uninterrupted update leaves
// it.
TEST_F(ConfigurationKept, APowerCutInTheMiddleEndsAsOneWholeUpdate)
{
    const time_t since = std::time(nullptr);
    auto &clean = Make({{"zImage", 0x200001}}, OldBox(424));
    ASSERT_EQ(clean.Run({}, Booted()).status, 0);
    const testsupport::TreeState expected = Capture(clean.root(), since);

    auto &box = Make({{"zImage", 0x200001}}, OldBox(424));
    sim::FlashFaults faults;
    faults.powerCutAfter = 0x1000;
    sim::AddFlashFaults(box.root(), faults);
    ASSERT_EQ(box.Run({}, Booted()).status, 137);
    EXPECT_TRUE(fs::exists(box.host("/volume1/upd@te/c@nfig/.list")));
    WriteFile(box.host("/.vemosim/config"), ReadFile(box.host("/.vemosim/config")) + "flash.power_cut_after=\n");
    const UpdaterOutcome again = box.Run({}, Booted());
    ASSERT_EQ(again.status, 0);
    EXPECT_THAT(again.log, Contains(HasSubstr("an interrupted update left the configuration it found")));
    EXPECT_EQ(testsupport::DescribeChanges(expected, Capture(box.root(), since)), "");
}

}  // namespace
