// A failed update leaves the configuration as it found it: the real updater
// on appliances running an older build (with that build's configuration),
// made to fail after the migration has converted files before and after
// the flash write, and cut off by a power failure in the middle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "flash_update_support.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using namespace flashupdate;
using testsupport::ReadFile;
using testsupport::UpdaterOutcome;
using testsupport::WriteFile;

namespace {

// Every regular file and link of the configuration folders: its bytes (a
// link's target) and mode.
std::map<std::string, std::string> Configuration(const testsupport::UpdaterAppliance &box)
{
    std::map<std::string, std::string> out;
    for (const char *top : {"/etc", "/usr/vemo/etc", "/var/services"}) {
        const fs::path base = box.host(top);
        std::error_code ec;
        if (!fs::exists(base, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            struct stat st{};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            const std::string key = it->path().string().substr(box.root().size());
            if (S_ISREG(st.st_mode)) {
                out[key] = std::to_string(st.st_mode & 07777) + " " + ReadFile(it->path().string());
            } else if (S_ISLNK(st.st_mode)) {
                out[key] = "-> " + fs::read_symlink(it->path(), ec).string();
            }
        }
    }
    return out;
}

// What differs between two configurations, one line per file.
std::string Differences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
    std::string out;
    for (const auto &[path, text] : a) {
        const auto other = b.find(path);
        if (other == b.end()) {
            out += "gone: " + path + "\n";
        } else if (other->second != text) {
            out += "changed: " + path + "\n";
        }
    }
    for (const auto &[path, text] : b) {
        if (a.count(path) == 0) out += "new: " + path + "\n";
    }
    return out;
}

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

// The configuration update fails (the manufacturing settings cannot be
// removed) after the code pages were converted before the flash write and
// "eventtest" removed after it: the flash is rolled back, and so is every
// converted file.
TEST_F(ConfigurationKept, AFailedConfigurationUpdatePutsEveryConvertedFileBack)
{
    auto &box = Make({{"zImage", 0x60000}}, OldBox(800));
    fs::remove(box.host("/usr/vemo/etc/manutil.conf"));
    fs::create_directories(box.host("/usr/vemo/etc/manutil.conf/keep"));
    const std::string flashBefore = WholeFlash(box);
    const auto before = Configuration(box);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 17);
    EXPECT_TRUE(SameBytes(WholeFlash(box), flashBefore));
    EXPECT_EQ(Differences(before, Configuration(box)), "");
    // It did convert them before it failed.
    EXPECT_THAT(out.log, Contains(HasSubstr("Failed to update [/usr/vemo/etc/manutil.conf]")));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
}

// The same update without the fault converts those files: the test above
// would pass on a migration that does nothing.
TEST_F(ConfigurationKept, TheSameUpdateWithoutTheFaultConvertsThem)
{
    auto &box = Make({{"zImage", 0x60000}}, OldBox(800));
    const auto before = Configuration(box);
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const std::string changed = Differences(before, Configuration(box));
    EXPECT_THAT(changed, HasSubstr("changed: /etc/vemoinfo.conf\n"));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
}

// The FTP passive-port step cannot write the settings: the update ends with
// 21 before the flash, and nothing is changed.
TEST_F(ConfigurationKept, AFailedPassivePortStepEndsWith21AndTouchesNothing)
{
    auto &box = Make({{"zImage", 0x60000}}, OldBox(600));
    WriteFile(box.host("/.vemosim/config"),
              ReadFile(box.host("/.vemosim/config")) + "fsync_fail./etc/vemoinfo.conf.?\?\?\?\?\?=errno:5\n");
    const std::string flashBefore = WholeFlash(box);
    const auto before = Configuration(box);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 21);
    EXPECT_TRUE(SameBytes(WholeFlash(box), flashBefore));
    EXPECT_EQ(Differences(before, Configuration(box)), "");
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
}

// A power cut during the flash write, after the conversions before it: the
// next run of the same update puts the configuration it found back first
// and converts it again, so the box ends as one uninterrupted update leaves
// it.
TEST_F(ConfigurationKept, APowerCutInTheMiddleEndsAsOneWholeUpdate)
{
    auto &clean = Make({{"zImage", 0x200001}}, OldBox(800));
    ASSERT_EQ(clean.Run({}, Booted()).status, 0);
    const auto expected = Configuration(clean);

    auto &box = Make({{"zImage", 0x200001}}, OldBox(800));
    sim::FlashFaults faults;
    faults.powerCutAfter = 0x1000;
    sim::AddFlashFaults(box.root(), faults);
    ASSERT_EQ(box.Run({}, Booted()).status, 137);
    EXPECT_TRUE(fs::exists(box.host("/volume1/upd@te/c@nfig/.list")));
    WriteFile(box.host("/.vemosim/config"), ReadFile(box.host("/.vemosim/config")) + "flash.power_cut_after=\n");
    const UpdaterOutcome again = box.Run({}, Booted());
    ASSERT_EQ(again.status, 0);
    EXPECT_THAT(again.log, Contains(HasSubstr("an interrupted update left the configuration it found")));
    // The auto-block records carry the time they were made.
    auto after = Configuration(box);
    auto wanted = expected;
    EXPECT_EQ(after["/etc/vemoIPs.deny"].size(), wanted["/etc/vemoIPs.deny"].size());
    after.erase("/etc/vemoIPs.deny");
    wanted.erase("/etc/vemoIPs.deny");
    EXPECT_EQ(Differences(wanted, after), "");
}

}  // namespace
