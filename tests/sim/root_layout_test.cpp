// Roots of each kind of device and update packages: the files they are made
// of, what programs inside see of them, and the command-line layer over both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "package.h"
#include "sim_test_util.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

// Each case builds a root of one model and runs a script inside it. The script reads three keys
// from both vemoinfo.conf files, then the hardware version, then one line from the probe's layout
// call, then tests for /initrd. supportraid is "no" in every case because none of them turns on an
// array.
TEST(RootLayout, EachModelIsTheDeviceItClaimsToBe)
{
    const struct {
        sim::Model model;
        const char *unique;
        const char *hwVersion;
        const char *supportMtu;
        const char *layoutWord;
    } cases[] = {
        {sim::Model::kStandard, "brimbox_powerpc_rs407", "RS407-1.0\n", "yes", "word=0"},
        // A junior model says so twice: by its identifier and its hardware version.
        {sim::Model::kJunior, "brimbox_powerpc_ds107_junior", "DS107-1.0-j\n", "no", "word=0"},
        {sim::Model::kMSys, "brimbox_powerpc_ds409m", "DS409M-1.0\n", "yes", "word=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unique);
        sim::CreateOptions options;
        options.model = c.model;
        ApplianceRoot root(options);
        simtest::InstallProbe(root);
        const simtest::Result r = simtest::Inside(
            root,
            "for f in /etc.defaults/vemoinfo.conf /etc/vemoinfo.conf; do"
            "  get_key_value $f unique; get_key_value $f supportMTU; get_key_value $f supportraid; done;"
            " cat /proc/sys/kernel/vemo_hw_version; probe layout; test -d /initrd && echo installed");
        EXPECT_EQ(r.status, 0);
        // The same three values come from both files in turn, so they appear twice in the output.
        // For the junior model they read "brimbox_powerpc_ds107_junior\nno\nno\n".
        const std::string keys = std::string(c.unique) + "\n" + c.supportMtu + "\nno\n";
        EXPECT_EQ(r.output, keys + keys + c.hwVersion + "rc=0 errno=0 " + c.layoutWord + "\ninstalled\n");
    }
}

// With no options, the root gets version 2.1 build 1200 and identical vemoinfo.conf files in
// /etc.defaults and /etc. It has no md0 or /sys/block because there is no array. sfdisk and
// get_key_value are ordinary files in the root.
TEST(RootLayout, DefaultRootIsAStandardDeviceOfARecentFirmware)
{
    ApplianceRoot root;
    EXPECT_EQ(ReadFile(root.host("/etc.defaults/VERSION")),
              "majorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"1200\"\n");
    // The fixture's other settings stay, and the identifier is there once.
    const std::string defaults = ReadFile(root.host("/etc.defaults/vemoinfo.conf"));
    EXPECT_EQ(defaults,
              "company=\"Brimbox\"\nhostname=\"brimbox\"\ncodepage=\"enu\"\nunique=\"brimbox_powerpc_rs407\"\n"
              "supportraid=\"no\"\nsupportMTU=\"yes\"\n");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), defaults);
    EXPECT_FALSE(fs::exists(root.host("/dev/md0")));
    EXPECT_FALSE(fs::exists(root.host("/sys/block")));
    EXPECT_TRUE(fs::is_regular_file(root.host("/sbin/sfdisk")));
    EXPECT_TRUE(fs::is_regular_file(root.host("/bin/get_key_value")));
}

// The script queries eth0_mtu in both files, but the expected output holds a single 9000. So only
// /etc/vemoinfo.conf carries the MTU, and the lookup in /etc.defaults prints nothing. With ramdisk
// set, /initrd is absent, and "ramdisk" is printed.
TEST(RootLayout, OptionsShapeTheDevice)
{
    sim::CreateOptions options;
    options.model = sim::Model::kJunior;
    options.unique = "kestrane_powerpc_r55x+_1hd";
    options.hwVersion = "R55-2-j";
    options.majorVersion = 1;
    options.buildNumber = 284;
    options.ramdisk = true;
    options.eth0Mtu = 9000;
    ApplianceRoot root(options);
    const simtest::Result r = simtest::Inside(root,
                                              "get_key_value /etc.defaults/vemoinfo.conf unique;"
                                              " get_key_value /etc/vemoinfo.conf eth0_mtu;"
                                              " get_key_value /etc.defaults/vemoinfo.conf eth0_mtu;"
                                              " cat /proc/sys/kernel/vemo_hw_version; test -e /initrd || echo ramdisk");
    EXPECT_EQ(r.output, "kestrane_powerpc_r55x+_1hd\n9000\nR55-2-j\nramdisk\n");
    // Only the major version and the build number come from the options; minorversion and
    // buildphase keep their defaults.
    EXPECT_EQ(ReadFile(root.host("/etc.defaults/VERSION")),
              "majorversion=\"1\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"284\"\n");
}

// An empty hardware version means the kernel file is not created at all, rather than created
// empty.
TEST(RootLayout, EmptyHardwareVersionLeavesTheFileOut)
{
    sim::CreateOptions options;
    options.hwVersion = "";
    ApplianceRoot root(options);
    const simtest::Result r = simtest::Inside(root, "test -e /proc/sys/kernel/vemo_hw_version || echo absent");
    EXPECT_EQ(r.output, "absent\n");
}

// With three disks, the array has one member folder per disk, named after the first partition of
// sda, sdb and sdc.
TEST(RootLayout, RaidDeviceHasTheArrayAndItsMembers)
{
    sim::CreateOptions options;
    options.raid.enabled = true;
    options.raid.disks = 3;
    ApplianceRoot root(options);
    EXPECT_TRUE(fs::is_regular_file(root.host("/dev/md0")));
    std::set<std::string> members;
    for (const auto &e : fs::directory_iterator(root.host("/sys/block/md0/md"))) {
        members.insert(e.path().filename().string());
    }
    EXPECT_EQ(members, (std::set<std::string>{"dev-sda1", "dev-sdb1", "dev-sdc1"}));
    for (const char *member : {"sda1", "sdb1", "sdc1"}) {
        const std::string dir = root.host("/sys/block/md0/md/dev-") + member;
        EXPECT_EQ(ReadFile(dir + "/state"), "in_sync\n");
        // The slot is the disk letter's distance from 'a': member[2] of "sdc1" is 'c', which gives
        // slot 2.
        EXPECT_EQ(ReadFile(dir + "/slot"), std::to_string(member[2] - 'a') + "\n");
    }
    EXPECT_THAT(ReadFile(root.host("/etc.defaults/vemoinfo.conf")), HasSubstr("supportraid=\"yes\"\n"));
}

// Each case starts from the default fixtures and changes one field. CreateRoot reports a refusal
// by returning a non-empty message. 0x100000000 is 2^32, one past the largest 32-bit sector count.
TEST(RootLayout, ImpossibleDevicesAreRefused)
{
    const struct {
        const char *name;
        void (*change)(sim::CreateOptions &);
    } cases[] = {
        {"empty partition 1", [](sim::CreateOptions &o) { o.disk.part1Sectors = 0; }},
        {"partition 3 inside partition 1", [](sim::CreateOptions &o) { o.disk.part3Start = 530144; }},
        {"disk ends at partition 3", [](sim::CreateOptions &o) { o.disk.diskSectors = o.disk.part3Start; }},
        {"disk beyond 32-bit sectors", [](sim::CreateOptions &o) { o.disk.diskSectors = 0x100000000ULL; }},
        {"array without slots", [](sim::CreateOptions &o) { o.raid.disks = 0; }},
        {"MTU too small", [](sim::CreateOptions &o) { o.eth0Mtu = 67; }},
        {"identifier with a quote", [](sim::CreateOptions &o) { o.unique = "a\"b"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        sim::CreateOptions options;
        options.fixtures = sim::DefaultFixtures();
        c.change(options);
        EXPECT_NE(sim::CreateRoot(dir.file("root"), options), "");
    }
    // The target must be empty: a folder that already holds a file is refused, with a message
    // saying "not empty".
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("occupied"), "");
    EXPECT_THAT(sim::CreateRoot(dir.path(), {}), HasSubstr("not empty"));
}

// Each image is filled with lines of the form "NAME build N @OFFSET", cut off at the requested
// size. For zImage of 100 bytes, each 30-byte line sits at 0x00, 0x1e and 0x3c, and the last 10
// bytes are the start of a fourth line. extractsize, when left unset, is written as 102400.
TEST(Package, VersionFileAndImages)
{
    testsupport::TempDir dir;
    sim::PackageOptions options;
    options.unique = "brimbox_powerpc_rs407";
    options.buildNumber = 1201;
    options.images = {{"zImage", 100}, {"RedBoot Config", 0}, {"rd.bin", 70000}};
    const std::string pkg = dir.file("upd@te");
    ASSERT_EQ(sim::CreatePackage(pkg, options), "");
    EXPECT_EQ(ReadFile(pkg + "/VERSION"),
              "unique=\"brimbox_powerpc_rs407\"\nmajorversion=\"2\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
              "buildnumber=\"1201\"\nextractsize=\"102400\"\n");
    EXPECT_EQ(ReadFile(pkg + "/zImage"),
              "zImage build 1201 @0x00000000\nzImage build 1201 @0x0000001e\nzImage build 1201 @0x0000003c\n"
              "zImage bui");
    // An image of size zero becomes an empty file.
    EXPECT_EQ(fs::file_size(pkg + "/RedBoot Config"), 0u);
    const std::string rd = ReadFile(pkg + "/rd.bin");
    ASSERT_EQ(rd.size(), 70000u);
    EXPECT_EQ(rd, sim::ImageBytes("rd.bin", 1201, 70000));
    // No two lines alike: a block written to the wrong place shows.
    std::istringstream lines(rd);
    std::set<std::string> seen;
    std::string line;
    size_t count = 0;
    // getline also counts the final, cut-off line. So any repeat, even in the tail, makes the set
    // smaller than the count.
    while (std::getline(lines, line)) {
        seen.insert(line);
        ++count;
    }
    EXPECT_EQ(seen.size(), count);
    // The image of another build differs from its first line on.
    EXPECT_NE(sim::ImageBytes("rd.bin", 1202, 30), rd.substr(0, 30));

    // A package made again in the same place replaces what was there.
    options.buildNumber = 1202;
    // extractSizeKib is written to VERSION unchanged: 5 gives extractsize="5".
    options.extractSizeKib = 5;
    options.images = {{"zImage", 10}};
    ASSERT_EQ(sim::CreatePackage(pkg, options), "");
    EXPECT_THAT(ReadFile(pkg + "/VERSION"), HasSubstr("buildnumber=\"1202\"\nextractsize=\"5\"\n"));
    // A 10-byte zImage holds only the first 10 bytes of its first line.
    EXPECT_EQ(ReadFile(pkg + "/zImage"), "zImage bui");
}

TEST(Package, BadNamesAreRefused)
{
    testsupport::TempDir dir;
    // Refused image names are: empty, the name of the package's own VERSION file, a name with a
    // slash, and "." or "..".
    for (const char *name : {"", "VERSION", "a/b", "..", "."}) {
        SCOPED_TRACE(name);
        sim::PackageOptions options;
        options.unique = "x";
        options.buildNumber = 1;
        options.images = {{name, 1}};
        EXPECT_NE(sim::CreatePackage(dir.file("p"), options), "");
    }
    EXPECT_NE(sim::CreatePackage(dir.file("p"), {}), "");  // no model identifier
}

// The appliance command runs through the shell with its stderr discarded. The function returns the
// command's exit code, or -1 if the command did not exit normally.
int Command(const std::string &args)
{
    const int status = std::system((std::string(APPLIANCE_BIN) + " " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every create option should show up in the config file or in the root's files.
TEST(ApplianceCommand, CreateOptionsReachTheRoot)
{
    testsupport::TempDir dir;
    const std::string root = dir.file("root");
    ASSERT_EQ(Command("create " + root +
                      " --model junior --unique 'my_model' --build 351 --major 3 --hw-version 'X 1' --ramdisk"
                      " --whole-flash --driver-buffer errno:16 --eth0-mtu 4000 --raid --raid-level 5"
                      " --raid-disks 3 --raid-size-kib 777 --raid-stopped --part1-sectors 1000 --part3-start 2000"
                      " --disk-sectors 3000"),
              0);
    // The disk values trace as follows. Partition 1 starts at 63 and spans 1000 sectors, so it
    // ends at 1062. Partition 2 runs from 1063 up to the start of partition 3, which gives 937
    // sectors. Partition 3 runs from 2000 to 2999, ending at the disk's 3000 sectors. All three
    // raid disks get the same table. device_bytes is 777 KiB × 1024 = 795648.
    EXPECT_EQ(ReadFile(root + "/.vemosim/config"),
              "# What this virtual appliance's kernel answers; read by libvemosim.so, sfdisk\n"
              "# and the runner. Keys: docs/appliance.md.\n"
              "model=junior\nhw_version=X 1\nwhole_flash=yes\nwhole_flash_call=ok\ndriver_buffer=errno:16\n"
              "eth0_mtu=4000\nmd0.state=stopped\nmd0.level=5\nmd0.size_kib=777\nmd0.raid_disks=3\n"
              "md0.device_bytes=795648\nmd0.sync=0 0 0\n"
              "disk.sda.1=63 1062 1000 fd\ndisk.sda.2=1063 1999 937 fd\ndisk.sda.3=2000 2999 1000 fd\n"
              "disk.sdb.1=63 1062 1000 fd\ndisk.sdb.2=1063 1999 937 fd\ndisk.sdb.3=2000 2999 1000 fd\n"
              "disk.sdc.1=63 1062 1000 fd\ndisk.sdc.2=1063 1999 937 fd\ndisk.sdc.3=2000 2999 1000 fd\n");
    EXPECT_EQ(ReadFile(root + "/etc.defaults/VERSION"),
              "majorversion=\"3\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"351\"\n");
    EXPECT_THAT(ReadFile(root + "/etc.defaults/vemoinfo.conf"), HasSubstr("unique=\"my_model\"\n"));
    EXPECT_THAT(ReadFile(root + "/etc/vemoinfo.conf"), HasSubstr("eth0_mtu=\"4000\"\n"));
    EXPECT_FALSE(fs::exists(root + "/initrd"));
    EXPECT_TRUE(fs::exists(root + "/sys/block/md0/md/dev-sdc1/slot"));

    // The enosys form of --driver-buffer is written to the config as given.
    ASSERT_EQ(Command("create " + dir.file("enosys") + " --driver-buffer enosys"), 0);
    EXPECT_THAT(ReadFile(dir.file("enosys") + "/.vemosim/config"), HasSubstr("\ndriver_buffer=enosys\n"));
}

TEST(ApplianceCommand, MistakesAreUsageErrors)
{
    testsupport::TempDir dir;
    const std::string root = dir.file("root");
    // Arguments that fail to parse, or fall out of range, exit with 2 and leave no root behind.
    // 4294967296 is 2^32 sectors, and --colour is an unknown option.
    for (const char *args : {"--model big", "--build", "--build 12x", "--major -1", "--driver-buffer no",
                             "--driver-buffer errno:0", "--raid-disks 27", "--eth0-mtu 70000", "--unique ''",
                             "--part1-sectors 0", "--disk-sectors 4294967296", "--colour blue"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Command("create " + root + " " + args), 2);
        EXPECT_FALSE(fs::exists(root));
    }
    // Options that parse but describe no possible device.
    EXPECT_EQ(Command("create " + root + " --part3-start 100"), 1);
    // A package needs both --unique and --build. Each --image must be NAME=SIZE with a non-empty
    // name and a valid size, and extractsize must not be negative.
    for (const char *args : {"", "--unique m", "--build 3", "--unique m --build 3 --image zImage",
                             "--unique m --build 3 --image =5", "--unique m --build 3 --image a=5x",
                             "--unique m --build 3 --extractsize -1"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Command("package " + dir.file("pkg") + " " + args), 2);
    }
    // run refuses --net, and it refuses an --env value with no '='.
    EXPECT_EQ(Command("run " + root + " --net"), 2);
    EXPECT_EQ(Command("run " + root + " --env NOEQUALS -- /bin/true"), 2);
}

TEST(ApplianceCommand, PackageFromTheCommandLine)
{
    testsupport::TempDir dir;
    const std::string pkg = dir.file("pkg");
    // Sizes accept a k or m suffix: 2k is 2048 bytes and 1m is 1048576 bytes. A bare number counts
    // bytes. Image names may contain spaces.
    ASSERT_EQ(Command("package " + pkg +
                      " --unique brimbox_powerpc_rs407 --build 1300 --major 3 --extractsize 2048"
                      " --image zImage=2k --image 'FIS Directory=1m' --image vendor=7"),
              0);
    EXPECT_EQ(ReadFile(pkg + "/VERSION"),
              "unique=\"brimbox_powerpc_rs407\"\nmajorversion=\"3\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
              "buildnumber=\"1300\"\nextractsize=\"2048\"\n");
    EXPECT_EQ(fs::file_size(pkg + "/zImage"), 2048u);
    EXPECT_EQ(fs::file_size(pkg + "/FIS Directory"), 1048576u);
    // Seven bytes cover only the image name and the space that follows it in the first line.
    EXPECT_EQ(ReadFile(pkg + "/vendor"), "vendor ");
}

}  // namespace
