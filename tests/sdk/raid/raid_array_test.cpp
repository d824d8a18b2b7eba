// The whole query against a RAID device's array "/dev/md0", answered by the
// virtual appliance's md driver. The query runs in raid_probe, a real
// program started inside the root: only such a program gets the preloaded
// driver, which this test program's forked children do not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "raid_test_support.h"
#include "root_layout.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using raidtest::Log;
using raidtest::Member;
using testsupport::ApplianceRoot;

namespace fs = std::filesystem;

const std::string kTag = "user.debug raid_probe: ";
constexpr uint64_t kKib = 264960;  // the array size of the default RAID device
const std::string kBytes = std::to_string(kKib * 1024);

// A RAID device whose md0 has the given md level and member slots, all
// members in sync ("dev-sda1", "dev-sdb1", ...).
sim::CreateOptions Device(int mdLevel, int disks)
{
    sim::CreateOptions device;
    device.raid.enabled = true;
    device.raid.level = mdLevel;
    device.raid.disks = disks;
    return device;
}

// Overrides a setting of the simulated kernel (the last line of a key counts).
void Set(const ApplianceRoot &root, const std::string &key, const std::string &value)
{
    std::ofstream(sim::SettingsPath(root.path()), std::ios::app) << key << "=" << value << "\n";
}

// Runs raid_probe on path inside the root; its report, or why it failed.
std::string Probe(const ApplianceRoot &root, const std::string &path = "/dev/md0", bool requests = false)
{
    const std::string probe = root.host("/tmp/raid_probe");
    fs::copy_file(RAID_PROBE, probe, fs::copy_options::overwrite_existing);
    ::chmod(probe.c_str(), 0755);
    std::vector<std::string> argv = {"/tmp/raid_probe", path, "/tmp/raid_probe.out"};
    if (requests) argv.insert(argv.begin() + 1, "--requests");
    const int rc = sim::RunProgram(root.path(), argv);
    // The sanitizer build's leak check at the probe's exit fails it too.
    if (rc != 0) return "probe exit status " + std::to_string(rc);
    return testsupport::ReadFile(root.host("/tmp/raid_probe.out"));
}

std::string Record(const std::string &fields, const std::string &disks)
{
    return "rc=1 err=0x0000\n" + fields + "\ndisks=" + disks + "\n";
}

TEST(RaidArray, RunningMirrorIsDescribedWhole)
{
    ApplianceRoot root(Device(1, 2));
    EXPECT_EQ(Probe(root), Record("number=0 letter=-1 path=/dev/md0 level=2 status=1 rebuild=0/0/0 device=" + kBytes +
                                      " array=" + kBytes + " slots=2",
                                  "/dev/sdb1:0 /dev/sda1:0"));
    EXPECT_THAT(Log(root), IsEmpty());
}

TEST(RaidArray, StoppedArrayGivesNoRecordAndNoLogLine)
{
    sim::CreateOptions device = Device(5, 3);
    device.raid.stopped = true;
    ApplianceRoot root(device);
    EXPECT_EQ(Probe(root), "rc=0 err=0x0600\nno record\n");
    EXPECT_THAT(Log(root), IsEmpty());
}

// Each request alone: a stopped array answers the md requests with ENODEV,
// which is recorded but not logged, and its block device has size 0.
TEST(RaidArray, RequestsOnRunningAndStoppedArrays)
{
    ApplianceRoot running(Device(5, 3));
    Set(running, "md0.sync", "1 40 80");
    EXPECT_EQ(Probe(running, "/dev/md0", true),
              "info rc=0 err=0x0000 level=5 size=264960 slots=3\n"
              "size rc=0 err=0x0000 bytes=" + kBytes + "\n"
              "rebuild rc=0 err=0x0000 state=1/40/80\n");
    sim::CreateOptions device = Device(5, 3);
    device.raid.stopped = true;
    ApplianceRoot stopped(device);
    EXPECT_EQ(Probe(stopped, "/dev/md0", true),
              "info rc=-1 err=0x0600 level=0 size=0 slots=0\n"
              "size rc=0 err=0x0600 bytes=0\n"
              "rebuild rc=-1 err=0x0600 state=5/6/7\n");
    EXPECT_THAT(Log(running), IsEmpty());
    EXPECT_THAT(Log(stopped), IsEmpty());
}

// md level -> the record's level; only unsupported levels are logged.
TEST(RaidArray, LevelIsMappedAndAnUnsupportedOneIsLoggedButAnswered)
{
    struct LevelCase {
        int mdLevel;
        int disks;
        int level;
    };
    const LevelCase cases[] = {
        {-1, 2, RAID_LEVEL_LINEAR}, {0, 2, RAID_LEVEL_0}, {1, 2, RAID_LEVEL_1},
        {5, 3, RAID_LEVEL_5},       {6, 4, RAID_LEVEL_6}, {4, 3, RAID_LEVEL_UNKNOWN},
    };
    for (const LevelCase &c : cases) {
        ApplianceRoot root(Device(c.mdLevel, c.disks));
        const std::string report = Probe(root);
        EXPECT_THAT(report, ::testing::StartsWith("rc=1 err="));
        EXPECT_THAT(report, ::testing::HasSubstr(" level=" + std::to_string(c.level) + " status=1 "))
            << "md level " << c.mdLevel;
        if (c.level == RAID_LEVEL_UNKNOWN) {
            EXPECT_THAT(Log(root), ElementsAre(kTag + "raid_info_get:N Not supported RAID level: 4"));
        } else {
            EXPECT_THAT(Log(root), IsEmpty()) << "md level " << c.mdLevel;
        }
    }
}

// Member states written into sysfs -> the verdict.
TEST(RaidArray, VerdictFollowsTheMembers)
{
    struct VerdictCase {
        const char *name;
        int mdLevel;
        int disks;
        std::function<void(const ApplianceRoot &)> change;
        std::string status;
        std::string members;
    };
    const auto state = [](const char *member, const char *text) {
        return [=](const ApplianceRoot &root) {
            testsupport::WriteFile(root.host(std::string("/sys/block/md0/md/dev-") + member + "/state"), text);
        };
    };
    const auto gone = [](const char *member) {
        return [=](const ApplianceRoot &root) {
            fs::remove_all(root.host(std::string("/sys/block/md0/md/dev-") + member));
        };
    };
    const std::vector<VerdictCase> cases = {
        {"raid5 of 4, one faulty", 5, 4, state("sdc1", "faulty\n"), "status=2",
         "/dev/sdd1:0 /dev/sdc1:1 /dev/sdb1:0 /dev/sda1:0"},
        {"raid5 of 4, one missing", 5, 4, gone("sdd1"), "status=2", "/dev/sdc1:0 /dev/sdb1:0 /dev/sda1:0"},
        {"raid5 of 4, two in sync", 5, 4,
         [&](const ApplianceRoot &root) {
             gone("sdd1")(root);
             state("sda1", "faulty\n")(root);
         },
         "status=3", "/dev/sdc1:0 /dev/sdb1:0 /dev/sda1:1"},
        {"raid1 of 2, a spare rebuilding", 1, 2,
         [](const ApplianceRoot &root) {
             Member(root, 0, "sdb1", "spare\n", "1\n");
         },
         "status=2", "/dev/sdb1:4 /dev/sda1:0"},
        {"raid1 of 2, a member in error", 1, 2, state("sda1", "in_sync,error\n"), "status=3",
         "/dev/sdb1:0 /dev/sda1:2"},
        {"no members at all", 1, 2,
         [](const ApplianceRoot &root) { fs::remove_all(root.host("/sys/block/md0/md")); }, "status=3", ""},
    };
    for (const VerdictCase &c : cases) {
        ApplianceRoot root(Device(c.mdLevel, c.disks));
        c.change(root);
        const std::string report = Probe(root);
        EXPECT_THAT(report, ::testing::StartsWith("rc=1 err=")) << c.name;
        EXPECT_THAT(report, ::testing::HasSubstr(" " + c.status + " ")) << c.name;
        EXPECT_THAT(report, ::testing::EndsWith("\ndisks=" + c.members + "\n")) << c.name;
        EXPECT_THAT(Log(root), IsEmpty()) << c.name;
    }
}

// The driver's resynchronisation report -> the record's rebuild state.
TEST(RaidArray, RebuildStateFromTheSyncReport)
{
    const std::pair<const char *, const char *> cases[] = {
        {"0 0 0", "rebuild=0/0/0"},
        {"0 5 6", "rebuild=0/0/0"},  // not active: the values mean nothing
        {"1 0 1000", "rebuild=2/0/0"},
        {"1 0 0", "rebuild=2/0/0"},
        {"1 500 1000", "rebuild=1/500/1000"},
        {"7 -3 9", "rebuild=1/-3/9"},
    };
    for (const auto &[sync, expected] : cases) {
        ApplianceRoot root(Device(1, 2));
        Set(root, "md0.sync", sync);
        EXPECT_THAT(Probe(root), ::testing::HasSubstr(std::string(" ") + expected + " ")) << sync;
    }
}

// Block device size and the driver's array size are reported apart; the
// array size is widened before it is scaled.
TEST(RaidArray, SizesComeFromTheirOwnRequests)
{
    struct SizeCase {
        std::string sizeKib;
        std::string deviceBytes;
        std::string expected;
    };
    const SizeCase cases[] = {
        {"1000", "1024000", "device=1024000 array=1024000 "},
        {"1000", "999999", "device=999999 array=1024000 "},
        {"2147483647", "2199023254528", "device=2199023254528 array=2199023254528 "},
        // The driver's mark for a size too large for its int.
        {"-1", "5000000000000", "device=5000000000000 array=0 "},
    };
    for (const SizeCase &c : cases) {
        ApplianceRoot root(Device(1, 2));
        Set(root, "md0.size_kib", c.sizeKib);
        Set(root, "md0.device_bytes", c.deviceBytes);
        EXPECT_THAT(Probe(root), ::testing::HasSubstr(c.expected)) << c.sizeKib;
    }
}

// The first disk letter is taken from the head member only when it is
// "/dev/sd" and exactly two letters.
TEST(RaidArray, FirstDiskLetterFromTheHeadMember)
{
    const std::pair<std::vector<const char *>, int> cases[] = {
        {{"sdba"}, 1},
        {{"sdaa", "sdzb"}, 25},  // the head is the last by name
        {{"sdb"}, -1},
        {{"sdb1"}, -1},
        {{"sdabc"}, -1},
        {{"hdab"}, -1},
        {{"sdA1"}, -1},
    };
    for (const auto &[members, letter] : cases) {
        ApplianceRoot root(Device(1, 2));
        fs::remove_all(root.host("/sys/block/md0/md"));
        for (const char *m : members) Member(root, 0, m, "in_sync\n");
        EXPECT_THAT(Probe(root), ::testing::HasSubstr(" letter=" + std::to_string(letter) + " ")) << members[0];
    }
}

TEST(RaidArray, ABrokenMemberFailsTheQuery)
{
    ApplianceRoot root(Device(1, 2));
    fs::remove(root.host("/sys/block/md0/md/dev-sda1/state"));
    EXPECT_EQ(Probe(root), "rc=-1 err=0x0900\nno record\n");
    EXPECT_THAT(Log(root),
                ElementsAre(kTag + "raid_first_line_read:N Failed to fopen /sys/block/md0/md/dev-sda1/state, "
                                   "errno=No such file or directory",
                            kTag + "raid_disk_create:N Failed to get status from /sys/block/md0/md/dev-sda1, errno=0X900",
                            kTag + "raid_disk_list_get:N Failed to create disk info from "
                                   "/sys/block/md0/md/dev-sda1 ,errno=0X900",
                            kTag + "raid_info_get:N Failed to get disk list for /dev/md0, errno=0X900"));
}

// The array is found by the device, not by its name; the number and the
// path come from the name the caller gave.
TEST(RaidArray, PathIsKeptAsGiven)
{
    ApplianceRoot root(Device(1, 2));
    EXPECT_THAT(Probe(root, "/dev/md0"), ::testing::HasSubstr("number=0 letter=-1 path=/dev/md0 "));
    // Another name of the same device, longer than the record keeps.
    const std::string longPath = "/dev/md" + std::string(150, '0');
    fs::create_hard_link(root.host("/dev/md0"), root.host(longPath));
    const std::string report = Probe(root, longPath);
    EXPECT_THAT(report, ::testing::HasSubstr(" path=" + longPath.substr(0, 127) + " level=2 "));
}

}  // namespace
