// The real updater on appliances that run an older build, with the
// configuration that build left: every update comes out with the flash
// written and the conversions its build calls for carried out, and nothing
// else changed. What each build's update must leave is kept beside this
// file (golden/old_firmware/<case>/, reviewed line by line):
//   changes   every entry of the root that was added, changed or removed
//             (tests/support/tree_state.h gives the format)
//   files/    the bytes of each file added or changed
//   log       the updater's system log lines, in order
//   records   what the stand-ins were asked to do: the package databases'
//             programs, the network script (and the links' MTU at each of
//             its calls), the rsync daemon's script, and eth0's MTU after
//             the run
// BRIMBOX_WRITE_GOLDEN=1 writes what a run left there instead of comparing,
// for a change of behaviour that is meant; the diff is then read like code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "flash_update_support.h"
#include "old_firmware_support.h"
#include "tree_state.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using namespace flashupdate;
using testsupport::ReadFile;
using testsupport::UpdaterOutcome;

namespace {

struct OldBuildCase {
    const char *title;
    int build;
    sim::Model model = sim::Model::kStandard;
    sim::Bond bond = sim::Bond::kNone;
    std::optional<int> eth0Mtu = std::nullopt;  // the saved jumbo-frame MTU of eth0
    const char *unique = "";                    // model identifier; empty: the model's default
    void (*prepare)(const testsupport::UpdaterAppliance &) = nullptr;  // after the root is made
};

void AppendTo(const std::string &path, const std::string &text)
{
    testsupport::WriteFile(path, ReadFile(path) + text);
}

// A box already on the new layout that still holds what every gated step
// would convert: the update must leave all of it alone and carry out only
// the steps without a gate (the two removals and the crontab clean-ups).
void PlantWhatGatedStepsConvert(const testsupport::UpdaterAppliance &box)
{
    for (const char *file : {"/usr/vemo/etc/manutil.conf", "/usr/vemo/etc/php.ini", "/usr/vemo/etc/rc.atalk",
                             "/usr/vemo/etc/papd.conf", "/etc/profile", "/usr/vemo/etc/rc.d/S78JumboFrame.sh"}) {
        testsupport::WriteFile(box.host(file), "# left behind\n");
    }
    AppendTo(box.host("/etc/vemoinfo.conf"),
             "MTUValue=\"9000\"\nftplowport=\"55536\"\nftphighport=\"65535\"\ncodepage_apple=\"10008\"\n"
             "ftpipautodeny=\"yes\"\neventtest=\"yes\"\nusbbkpid=\"20081224153000-3\"\n");
    AppendTo(box.host("/etc/crontab"), "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a -z -U postgres\n"
                                        "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n");
    AppendTo(box.host("/etc/group"), "smmsp2:x:1500:bob,nobody\n");
    testsupport::WriteFile(box.host("/etc/hosts.deny"), "ftpd: 10.0.0.5\n");
}

const char *const kRecords[] = {"package_db.calls", "rc.network.calls", "rc.network.mtu", "S84rsyncd.calls",
                                "mtu.after"};

std::string GoldenDir(const char *title)
{
    return std::string(OLD_FIRMWARE_GOLDEN_DIR) + "/" + title;
}

bool WritingGolden()
{
    const char *v = std::getenv("BRIMBOX_WRITE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

void WriteGolden(const std::string &path, const std::string &content)
{
    fs::create_directories(fs::path(path).parent_path());
    testsupport::WriteFile(path, content);
}

class OldFirmwareUpdate : public FlashUpdate, public ::testing::WithParamInterface<OldBuildCase> {};

TEST_P(OldFirmwareUpdate, ChangesExactlyWhatItsBuildCallsFor)
{
    const OldBuildCase &c = GetParam();
    // The folders a step makes take their mode from it.
    ::umask(022);
    sim::CreateOptions o = WithFlash(c.model);
    o.buildNumber = c.build;
    o.accounts = sim::Accounts::kLocal;
    o.oldConfig = true;
    o.bond = c.bond;
    o.eth0Mtu = c.eth0Mtu;
    o.unique = c.unique;
    auto &box = Make({{"zImage", 0x60000}}, o);
    if (c.prepare != nullptr) c.prepare(box);
    fs::copy_file(NET_PROBE, box.host("/bin/net_probe"));
    const time_t since = std::time(nullptr);
    const testsupport::TreeState before = Capture(box.root(), since);
    const sim::Flash flashBefore(box.root());

    sim::RunOptions run = Booted();
    // The appliance's own links: the update lowers eth0 for jumbo frames.
    run.privateNetwork = true;
    // eth0's MTU once the updater is gone, in the same network.
    const UpdaterOutcome out =
        box.Run({"-c", "/volume1/upd@te/updater; s=$?; /bin/net_probe /.vemosim/mtu.after 'mtu eth0'; exit $s"}, run,
                "/bin/sh");
    std::string log;
    for (const std::string &line : out.log) log += line + "\n";
    ASSERT_EQ(out.status, 0) << log;

    // The flash: the new kernel, every other partition as it was.
    const sim::Flash flash(box.root());
    for (const sim::FisEntry &e : flashBefore.Directory()) {
        if (e.name == "FIS directory" || e.name == "FIS Directory") continue;
        if (e.name == "zImage") {
            EXPECT_TRUE(SameBytes(flash.Data(e.name), Image("zImage", c.build + 1, 0x60000)));
        } else {
            EXPECT_TRUE(SameBytes(flash.Data(e.name), flashBefore.Data(e.name))) << e.name;
        }
    }
    // Nothing of the run is left in the working directory.
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/c@nfig")));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));

    const testsupport::TreeState after = Capture(box.root(), since);
    const std::string changes = testsupport::DescribeChanges(before, after);
    std::string records;
    for (const char *name : kRecords) {
        const std::string path = box.host(std::string("/.vemosim/") + name);
        if (fs::exists(path)) records += std::string("== ") + name + "\n" + ReadFile(path);
    }

    const std::string golden = GoldenDir(c.title);
    if (WritingGolden()) {
        fs::remove_all(golden);
        WriteGolden(golden + "/changes", changes);
        WriteGolden(golden + "/log", log);
        WriteGolden(golden + "/records", records);
        for (const auto &[path, entry] : after) {
            const auto was = before.find(path);
            if (entry.type == 'f' && (was == before.end() || !(was->second == entry))) {
                WriteGolden(golden + "/files" + path, entry.data);
            }
        }
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(changes, ReadFile(golden + "/changes"));
    EXPECT_EQ(log, ReadFile(golden + "/log"));
    EXPECT_EQ(records, ReadFile(golden + "/records"));
    for (const auto &[path, entry] : after) {
        const auto was = before.find(path);
        if (entry.type == 'f' && (was == before.end() || !(was->second == entry))) {
            const std::string expected = ReadFile(golden + "/files" + path);
            if (entry.data.find('\0') == std::string::npos) {
                EXPECT_EQ(entry.data, expected) << path;
            } else {
                EXPECT_TRUE(entry.data == expected) << path << " differs (" << entry.data.size() << " bytes, expected "
                                                    << expected.size() << ")";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, OldFirmwareUpdate,
    ::testing::Values(
        // The legacy layout (a model identifier of that layout) and every
        // gated step of its range.
        OldBuildCase{"Legacy107", 107, sim::Model::kStandard, sim::Bond::kNone, std::nullopt, "tolvane_powerpc_1hd"},
        // The photo database's schema commands; the jumbo-frame value moved
        // without renumbering.
        OldBuildCase{"Photo424", 424},
        // The bond takes eth0's saved jumbo frames; eth0 runs at 1500 while
        // the update runs and at its own MTU after it, and adaptive load
        // balancing becomes active-backup with networking restarted.
        OldBuildCase{"BondedAlb865", 865, sim::Model::kStandard, sim::Bond::kAlb, 9000},
        OldBuildCase{"Bonded866", 866, sim::Model::kStandard, sim::Bond::kAlb, 9000},
        // Only the configuration update runs there, after the code pages.
        OldBuildCase{"WholeFlash229", 229, sim::Model::kMSys},
        // Already migrated: only the steps without a gate.
        OldBuildCase{"Migrated903", 903, sim::Model::kStandard, sim::Bond::kNone, std::nullopt, "",
                     &PlantWhatGatedStepsConvert}),
    [](const ::testing::TestParamInfo<OldBuildCase> &p) { return std::string(p.param.title); });

}  // namespace
