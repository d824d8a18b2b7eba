// The simulated flash as programs inside a root see it: the factory flash of
// each model, the MTD devices' reads, writes and requests with NOR rules,
// moved partitions, directory updates and the whole-flash requests; and the
// `create` and `flash` commands over it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "flash_test_util.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using flashtest::Erased;
using flashtest::Hex;
using flashtest::Inside;
using flashtest::WithFlash;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct Row {
    const char *name;
    // address is where the partition starts on the flash, length its size in bytes, and dataLength
    // how many of those bytes hold data.
    uint32_t address, length, dataLength;
};

// The places the update driver's own tables and the junior boot loader's
// directory expect (written out here, not taken from the simulation).
const Row kJunior[] = {
    {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},     {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
    {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},       {"vendor", 0xFFED0000, 0x10000, 0x10000},
    {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
};

TEST(FlashFactory, JuniorFlashIsWhereItsBootLoaderDirectoryPutsIt)
{
    ApplianceRoot root(WithFlash(sim::Model::kJunior));
    const sim::Flash flash(root.path());
    // A 2 MiB flash ending at the top of the 32-bit address space, in 64 KiB erase blocks.
    EXPECT_EQ(flash.base(), 0xFFE00000u);
    EXPECT_EQ(flash.size(), 0x200000u);
    EXPECT_EQ(flash.eraseSize(), 0x10000u);
    const auto dir = flash.Directory();
    ASSERT_EQ(dir.size(), std::size(kJunior));
    for (size_t i = 0; i < dir.size(); ++i) {
        // In every factory row the second address equals the first, and the fifth field is 0.
        EXPECT_EQ(dir[i], (sim::FisEntry{kJunior[i].name, kJunior[i].address, kJunior[i].address, kJunior[i].length,
                                         0, kJunior[i].dataLength}));
    }
}

TEST(FlashFactory, StandardFlashShiftsItsGrowablePartitionsInTableOrder)
{
    ApplianceRoot root(WithFlash());
    const sim::Flash flash(root.path());
    // 16 MiB starting at 0xFF000000, so base plus size also reaches 2^32.
    EXPECT_EQ(flash.base(), 0xFF000000u);
    EXPECT_EQ(flash.size(), 0x1000000u);
    EXPECT_EQ(flash.eraseSize(), 0x10000u);
    const auto dir = flash.Directory();
    const char *const names[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                                 "vendor",  "vemocfg", "RedBoot Config", "FIS Directory"};
    ASSERT_EQ(dir.size(), 8u);
    // Back to back from the bottom of the flash in the driver's table order,
    // so that shifting a row moves it into the blocks its neighbour gave up;
    // the directory in the last block.
    uint32_t next = flash.base();
    for (size_t i = 0; i < dir.size(); ++i) {
        EXPECT_EQ(dir[i].name, names[i]);
        EXPECT_EQ(dir[i].address, next) << names[i];
        EXPECT_EQ(dir[i].length % flash.eraseSize(), 0u);
        EXPECT_LE(dir[i].dataLength, dir[i].length);
        next += dir[i].length;
    }
    // 0xFF000000 plus 0x1000000 wraps a uint32_t to 0, so the rows exactly fill the flash.
    EXPECT_EQ(next, 0u);  // the end of the 32-bit address space
    EXPECT_EQ(dir.back().address, 0xFFFF0000u);
    EXPECT_EQ(dir.back().length, 0x10000u);
}

TEST(FlashFactory, WholeFlashIsEightPartitionsOf967Units)
{
    ApplianceRoot root(WithFlash(sim::Model::kMSys));
    const sim::Flash flash(root.path());
    // 967 units of 16384 bytes, 15843328 in all. The table's addresses are offsets from 0, not bus
    // addresses.
    EXPECT_EQ(flash.size(), 967u * 16384u);
    const auto table = flash.Directory();
    ASSERT_EQ(table.size(), 8u);
    uint32_t next = 0;
    for (const sim::FisEntry &e : table) {
        EXPECT_EQ(e.address, next) << e.name;
        EXPECT_EQ(e.length % 16384, 0u);
        next += e.length;
    }
    EXPECT_EQ(next, flash.size());
}

// Every device node of every model shows the partition its directory
// names, byte for byte, to dd and cmp run inside; the images are the
// recognisable factory images followed by erased flash.
TEST(FlashFactory, DevicesShowTheirPartitionsToDdAndCmp)
{
    for (sim::Model model : {sim::Model::kStandard, sim::Model::kJunior, sim::Model::kMSys}) {
        ApplianceRoot root(WithFlash(model));
        const sim::Flash flash(root.path());
        const auto dir = flash.Directory();
        SCOPED_TRACE(dir.size());
        std::string script;
        std::string expected;
        for (size_t i = 0; i < dir.size(); ++i) {
            const sim::FisEntry &e = dir[i];
            const std::string part = flash.Partition(e.name);
            // The directory partition of the two boot-loader models is built from its entries, so
            // it is checked separately. The whole-flash model's partition of that name is an
            // ordinary factory image.
            if (e.name != "FIS Directory" || model == sim::Model::kMSys) {
                EXPECT_EQ(part, flashtest::Factory(e.name.c_str(), e.dataLength, e.length)) << e.name;
            } else {
                // Each directory entry takes 256 bytes. Six junior entries give 0x600, as kJunior
                // lists.
                EXPECT_EQ(e.dataLength, dir.size() * 256);
                EXPECT_EQ(part.substr(e.dataLength), Erased(e.length - e.dataLength));
            }
            const std::string n = std::to_string(i);
            WriteFile(root.host("/tmp/expect" + n), part);
            // cmp checks the bytes, then dd in 16384-byte blocks lets wc count how many bytes the
            // device shows.
            script += "cmp /dev/mtd" + n + " /tmp/expect" + n + " && dd if=/dev/mtd" + n +
                      " bs=16384 2>/dev/null | wc -c;";
            expected += std::to_string(e.length) + "\n";
        }
        // There is one mtd node for each directory entry, and no more.
        script += "ls /dev | grep -c mtd";
        expected += std::to_string(dir.size()) + "\n";
        const simtest::Result r = Inside(root, script);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, expected);
    }
}

TEST(FlashFactory, RootsWithoutFlashHaveNoDevices)
{
    ApplianceRoot root;  // the C++ default: no flash
    EXPECT_FALSE(fs::exists(root.host("/dev/mtd0")));
    EXPECT_FALSE(fs::exists(sim::FlashImagePath(root.path())));
    // Opening the missing node fails with errno 2.
    EXPECT_EQ(Inside(root, "probe mtd /dev/mtd0 r info").output, "open rc=-1 errno=2\n");
}

// ---- Reads, writes and requests on one device ----

struct DeviceCase {
    const char *name;
    const char *command;   // after "probe mtd "
    const char *expected;  // the probe's lines
};

// zImage (/dev/mtd1) of a standard root begins "zImage build 1200 @0x0000":
// 7a 49 6d 61 67 65 20 62 ...
TEST(FlashDevice, NorFlashRules)
{
    // A new flash is locked, so writes and erases fail with errno 30. A NOR write only clears
    // bits: 0x7a AND 0x0f is 0x0a, and 0x49 AND 0x0f is 0x09. A write crossing into a locked block
    // stores the bytes before the block and still fails. An erase or unlock must cover whole
    // blocks inside the 0x200000-byte partition. A write at the end gets errno 28, and a wrong
    // open mode gets errno 9. The whole-flash requests fail with errno 25 on this model.
    const DeviceCase cases[] = {
        {"the flash starts locked", "/dev/mtd1 rw pwrite 0 00 erase 0 0x10000 pread 0 2",
         "pwrite rc=-1 errno=30\nerase rc=-1 errno=30\npread rc=2 errno=0 data=7a49\n"},
        {"an erase sets the block to FF", "/dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 pread 0xfffe 4",
         "unlock rc=0 errno=0\nerase rc=0 errno=0\npread rc=4 errno=0 data=ffff3020\n"},
        {"a write over unerased data keeps old AND new",
         "/dev/mtd1 rw unlock 0 0x10000 pwrite 0 0f0f pread 0 2",
         "unlock rc=0 errno=0\npwrite rc=2 errno=0\npread rc=2 errno=0 data=0a09\n"},
        {"a write after an erase stores the bytes",
         "/dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 pwrite 0 0f0f pread 0 2",
         "unlock rc=0 errno=0\nerase rc=0 errno=0\npwrite rc=2 errno=0\npread rc=2 errno=0 data=0f0f\n"},
        {"a write into a locked block stores the bytes before it",
         "/dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 pwrite 0xfffe 000000 pread 0xfffe 4",
         "unlock rc=0 errno=0\nerase rc=0 errno=0\npwrite rc=-1 errno=30\npread rc=4 errno=0 data=00003020\n"},
        {"locking again refuses again", "/dev/mtd1 rw unlock 0 0x20000 lock 0x10000 0x10000 erase 0 0x20000",
         "unlock rc=0 errno=0\nlock rc=0 errno=0\nerase rc=-1 errno=30\n"},
        {"erase ranges are whole blocks inside the partition",
         "/dev/mtd1 rw unlock 0 0x200000 erase 0x100 0x10000 erase 0 0x100 erase 0 0 erase 0x1f0000 0x20000 "
         "unlock 0 0x210000",
         "unlock rc=0 errno=0\nerase rc=-1 errno=22\nerase rc=-1 errno=22\nerase rc=-1 errno=22\n"
         "erase rc=-1 errno=22\nunlock rc=-1 errno=22\n"},
        {"MEMGETINFO: NOR, the partition's size, the erase block", "/dev/mtd2 r info",
         "info rc=0 errno=0 type=3 size=4194304 erasesize=65536\n"},
        {"reads move the offset and stop at the partition's end",
         "/dev/mtd1 r read 2 read 2 seekend -3 read 8 read 8",
         "read rc=2 errno=0 pos=2 data=7a49\nread rc=2 errno=0 pos=4 data=6d61\nseekend rc=2097149 errno=0\n"
         "read rc=3 errno=0 pos=2097152 data=ffffff\nread rc=0 errno=0 pos=2097152 data=\n"},
        {"a write is cut at the end, the next one has no space",
         "/dev/mtd1 rw unlock 0x1f0000 0x10000 seekend -2 write 010203 write 01 pwrite 0x200000 01",
         "unlock rc=0 errno=0\nseekend rc=2097150 errno=0\nwrite rc=2 errno=0 pos=2097152\n"
         "write rc=-1 errno=28 pos=2097152\npwrite rc=-1 errno=28\n"},
        {"pread and pwrite leave the offset", "/dev/mtd1 rw seek 6 pread 0 2 read 2",
         "seek rc=6 errno=0\npread rc=2 errno=0 data=7a49\nread rc=2 errno=0 pos=8 data=2062\n"},
        {"the open mode counts", "/dev/mtd1 r write 00", "write rc=-1 errno=9 pos=0\n"},
        {"a write-only device cannot be read", "/dev/mtd1 w read 1", "read rc=-1 errno=9 pos=0 data=\n"},
        {"the whole-flash requests are not this kernel's", "/dev/mtd0 rw parts format 967",
         "parts rc=-1 errno=25 0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0\nformat rc=-1 errno=25\n"},
        {"a partition moves only to whole blocks of the flash",
         "/dev/mtd1 rw setpart 0xFF040100 0x10000 setpart 0xFF040000 0x100 setpart 0xFEFF0000 0x20000 "
         "setpart 0xFFFF0000 0x20000 setpart 0xFF040000 0 info",
         "setpart rc=-1 errno=22\nsetpart rc=-1 errno=22\nsetpart rc=-1 errno=22\nsetpart rc=-1 errno=22\n"
         "setpart rc=-1 errno=22\ninfo rc=0 errno=0 type=3 size=2097152 erasesize=65536\n"},
        {"the directory is updated only through its own device", "/dev/mtd1 rw fis zImage 0xFF040000 0x200000 5",
         "fis rc=-1 errno=22\n"},
        {"a name the directory lacks", "/dev/mtd7 rw fis kernel 0xFF040000 0x200000 5", "fis rc=-1 errno=2\n"},
    };
    for (const DeviceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per case, so unlocks and erases never carry into the next case.
        ApplianceRoot root(WithFlash());
        const simtest::Result r = Inside(root, std::string("probe mtd ") + c.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST(FlashDevice, MovedPartitionShowsTheBytesAtItsNewAddresses)
{
    ApplianceRoot root(WithFlash());
    const sim::Flash before(root.path());
    // zImage's device onto rd.gz's first two blocks: it reads rd.gz's bytes,
    // and what it writes lands there, not at zImage's old place.
    const simtest::Result r =
        Inside(root,
               "probe mtd /dev/mtd1 rw setpart 0xFF240000 0x20000 info pread 0 6 unlock 0 0x20000 "
               "erase 0x10000 0x10000 pwrite 0x10000 c0ffee seekend 0 && dd if=/dev/mtd1 bs=4096 2>/dev/null | wc -c");
    EXPECT_EQ(r.output,
              "setpart rc=0 errno=0\ninfo rc=0 errno=0 type=3 size=131072 erasesize=65536\n"
              "pread rc=6 errno=0 data=72642e677a20\nunlock rc=0 errno=0\nerase rc=0 errno=0\n"
              "pwrite rc=3 errno=0\nseekend rc=131072 errno=0\n131072\n");
    const sim::Flash after(root.path());
    // zImage's own bytes are untouched by writes through its moved device.
    EXPECT_EQ(after.Bytes(0xFF040000, 0x200000), before.Bytes(0xFF040000, 0x200000));
    // rd.gz's first block is unchanged because only the second block was erased.
    EXPECT_EQ(after.Bytes(0xFF240000, 0x10000), before.Bytes(0xFF240000, 0x10000));
    // The three written bytes are followed by the erased 0xFF left by the erase.
    EXPECT_EQ(after.Bytes(0xFF250000, 4), std::string("\xC0\xFF\xEE\xFF", 4));
    EXPECT_EQ(after.Devices()[1].start, 0xFF240000u);
    // The map is the kernel's memory: the next boot takes it from the
    // directory again, which still says where zImage is.
    EXPECT_EQ(Inside(root, "probe mtd /dev/mtd1 r info pread 0 2").output,
              "info rc=0 errno=0 type=3 size=2097152 erasesize=65536\npread rc=2 errno=0 data=7a49\n");
}

TEST(FlashDevice, DirectoryUpdateChangesOnlyThatEntryAndBootsWithIt)
{
    ApplianceRoot root(WithFlash());
    const sim::Flash before(root.path());
    // Names match ignoring case, as the driver matches them.
    const simtest::Result r = Inside(root, "probe mtd /dev/mtd7 rw fis ZIMAGE 0xFF040000 0x220000 0x123456");
    EXPECT_EQ(r.output, "fis rc=0 errno=0\n");
    const sim::Flash after(root.path());
    const std::string old = before.Bytes(0xFF000000, 0x1000000);
    const std::string now = after.Bytes(0xFF000000, 0x1000000);
    // Entry 1 (zImage) of the directory in the last block: its length and
    // data length words changed, nothing else on the flash did.
    const size_t entry = 0xFF0000 + 256;
    for (size_t i = 0; i < old.size(); ++i) {
        // Bytes 24 to 27 of an entry hold its length, and bytes 32 to 35 its data length. These
        // are the only bytes allowed to differ.
        const bool field = (i >= entry + 24 && i < entry + 28) || (i >= entry + 32 && i < entry + 36);
        if (!field && old[i] != now[i]) ADD_FAILURE() << "byte 0x" << std::hex << i << " changed";
    }
    // Bytes 16 to 35 hold address, address, length, zero and data length, each as a big-endian
    // word.
    EXPECT_EQ(Hex(now.substr(entry + 16, 20)),
              std::string("ff040000") + "ff040000" + "00220000" + "00000000" + "00123456");
    // The kernel unlocked the directory's block for the update and locked it again.
    EXPECT_TRUE(after.Locked(0xFFFF0000));
    // The next boot maps zImage's device with the directory's new length, 2228224 bytes.
    EXPECT_EQ(Inside(root, "probe mtd /dev/mtd1 r info").output,
              "info rc=0 errno=0 type=3 size=2228224 erasesize=65536\n");
}

TEST(FlashDevice, CallsAreLoggedWithTheirArguments)
{
    ApplianceRoot root(WithFlash());
    // Emptying the log first leaves only this run's calls in it.
    WriteFile(root.host("/.vemosim/calls"), "");
    // The pwrite at 0x200000 is exactly the partition's end, so it fails with errno 28, and the
    // log records that too.
    Inside(root, "probe mtd /dev/mtd1 rw info unlock 0 0x10000 erase 0 0x10000 pwrite 0x200000 00");
    EXPECT_EQ(ReadFile(root.host("/.vemosim/calls")),
              "probe: ioctl /dev/mtd1 MEMGETINFO size=0x200000 erasesize=0x10000 = 0\n"
              "probe: ioctl /dev/mtd1 MEMUNLOCK 0x0 0x10000 = 0\n"
              "probe: ioctl /dev/mtd1 MEMERASE 0x0 0x10000 = 0\n"
              "probe: write /dev/mtd1 @0x200000 = -1 errno=28\n");
}

// ---- The whole-flash layout ----

TEST(WholeFlash, TableFormatAndPartitionRequests)
{
    // A format must name exactly 967 units; 966 gets errno 22. After a format every partition is
    // empty, and mtd0 reports type 4 with 16384-byte blocks. Partition counts must add up to at
    // most 967: 1 through 7 plus 939 is exactly 967, so 940 fails. Here a write replaces bytes
    // instead of clearing bits, and locks fail with errno 95.
    const DeviceCase cases[] = {
        {"the table: partition bytes and data lengths", "/dev/mtd0 rw parts",
         "parts rc=0 errno=0 262144/238664 2097152/1430180 4194304/3018512 9027584/8072256 65536/65536 "
         "65536/24576 65536/4096 65536/2048\n"},
        {"a format takes the unit count itself and leaves no partition",
         "/dev/mtd0 rw format 966 format 967 parts info",
         "format rc=-1 errno=22\nformat rc=0 errno=0\nparts rc=0 errno=0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0\n"
         "info rc=0 errno=0 type=4 size=0 erasesize=16384\n"},
        {"partitions are laid out back to back", "/dev/mtd0 rw partition 1,2,3,4,5,6,7,939 parts",
         "partition rc=0 errno=0\nparts rc=0 errno=0 16384/0 32768/0 49152/0 65536/0 81920/0 98304/0 114688/0 "
         "15384576/0\n"},
        {"not more units than the flash has", "/dev/mtd0 rw partition 1,2,3,4,5,6,7,940",
         "partition rc=-1 errno=22\n"},
        {"the requests belong to /dev/mtd0", "/dev/mtd1 rw parts format 967",
         "parts rc=-1 errno=22 0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0\nformat rc=-1 errno=22\n"},
        {"the kernel rewrites units itself: writes replace, no locks",
         "/dev/mtd1 rw pwrite 0 00ff pwrite 0 f00f pread 0 2 lock 0 0x4000 parts",
         "pwrite rc=2 errno=0\npwrite rc=2 errno=0\npread rc=2 errno=0 data=f00f\nlock rc=-1 errno=95\n"
         "parts rc=-1 errno=22 0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0\n"},
        {"the RedBoot layouts' requests are not this kernel's",
         "/dev/mtd7 rw setpart 0 0x4000 fis zImage 0 0x4000 1",
         "setpart rc=-1 errno=25\nfis rc=-1 errno=25\n"},
    };
    for (const DeviceCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root(WithFlash(sim::Model::kMSys));
        const simtest::Result r = Inside(root, std::string("probe mtd ") + c.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST(WholeFlash, RepartitionedFlashKeepsItsTableAcrossBootsAndDataLengthFollowsWrites)
{
    ApplianceRoot root(WithFlash(sim::Model::kMSys));
    // A 40000-byte zImage of build 1201 to write through the new partition.
    const std::string image = sim::ImageBytes("zImage", 1201, 40000);
    WriteFile(root.host("/tmp/zImage"), image);
    const simtest::Result r =
        Inside(root,
               "probe mtd /dev/mtd0 rw format 967 partition 16,130,256,549,4,4,4,4 >/dev/null &&"
               " dd if=/tmp/zImage of=/dev/mtd1 bs=16384 2>/dev/null && cmp -n 40000 /dev/mtd1 /tmp/zImage && echo same");
    EXPECT_EQ(r.output, "same\n");
    const sim::Flash flash(root.path());
    const auto z = flash.Entry("zImage");
    ASSERT_TRUE(z);
    // zImage's length is 130 units, 2129920 bytes. Its data length follows the 40000 bytes
    // written, not the partition's size.
    EXPECT_EQ(*z, (sim::FisEntry{"zImage", 0x40000, 0, 130 * 16384, 0, 40000}));
    EXPECT_EQ(flash.Bytes(0x40000, 40000), image);
    EXPECT_EQ(flash.Bytes(0, 0x40000), Erased(0x40000));  // the format erased everything
    // The unit table lives on the flash: the next run sees it.
    EXPECT_EQ(Inside(root, "probe mtd /dev/mtd0 r parts").output,
              "parts rc=0 errno=0 262144/0 2129920/40000 4194304/0 8994816/0 65536/0 65536/0 65536/0 65536/0\n");
}

// ---- The commands ----

int Command(const std::string &args, std::string *out = nullptr)
{
    testsupport::TempDir dir;
    const std::string capture = dir.file("out");
    const int status = std::system((std::string(APPLIANCE_BIN) + " " + args + " >" + capture + " 2>&1").c_str());
    if (out) *out = ReadFile(capture);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FlashCommand, CreateOptionsShapeTheFlash)
{
    testsupport::TempDir dir;
    const std::string root = dir.file("root");
    // --flash-build sets the build stamped into the factory images. zImage=100k gives 102400 bytes
    // of data.
    ASSERT_EQ(Command("create " + root + " --model junior --build 300 --flash-build 77 --flash-data zImage=100k"
                      " --flash-data 'RedBoot Config=5'"),
              0);
    const sim::Flash flash(root);
    EXPECT_EQ(flash.Entry("zImage")->dataLength, 102400u);
    EXPECT_EQ(flash.Data("zImage"), sim::ImageBytes("zImage", 77, 102400));
    // A data length of 5 leaves the first five bytes of the factory image and erased flash after
    // them.
    EXPECT_EQ(flash.Partition("RedBoot Config"), "RedBo" + Erased(0x10000 - 5));
    // Partitions not named by --flash-data keep their default data length.
    EXPECT_EQ(flash.Entry("rd.gz")->dataLength, 0xAEE2Cu);

    const std::string plain = dir.file("plain");
    ASSERT_EQ(Command("create " + plain + " --no-flash"), 0);
    EXPECT_FALSE(fs::exists(plain + "/dev/mtd0"));
    std::string out;
    // flash on a root made with --no-flash exits 1.
    EXPECT_EQ(Command("flash " + plain, &out), 1);
    EXPECT_THAT(out, HasSubstr("has no flash"));

    const struct {
        const char *args;
        // A message means exit status 1. No message means a usage error with status 2.
        const char *message;  // empty: a usage error (status 2)
    } errors[] = {
        {"--flash-data kernel=5", "no flash partition 'kernel' on this model"},
        {"--flash-data zImage=3m", "exceeds its partition"},
        {"--fis-directory build284", "only on the junior flash"},
        {"--model msys --fis-directory erased", "has no FIS directory"},
        {"--fis-directory broken", ""},
        {"--flash-data zImage", ""},
    };
    for (const auto &e : errors) {
        SCOPED_TRACE(e.args);
        testsupport::TempDir d;
        const int status = Command("create " + d.file("r") + " " + e.args, &out);
        EXPECT_EQ(status, *e.message ? 1 : 2);
        EXPECT_THAT(out, HasSubstr(*e.message ? e.message : "usage:"));
    }
}

TEST(FlashCommand, DirectoryVariants)
{
    ApplianceRoot erased(WithFlash(sim::Model::kStandard,
                                   [](sim::CreateOptions &o) { o.flash.directory = sim::FisDirectory::kErased; }));
    EXPECT_TRUE(sim::Flash(erased.path()).Directory().empty());
    EXPECT_EQ(sim::Flash(erased.path()).Bytes(0xFFFF0000, 0x10000), Erased(0x10000));

    // Build 284's directory: the partitions where the junior boot loader
    // keeps them, but "RedBoot Config" missing and zImage one block too long.
    ApplianceRoot broken(WithFlash(sim::Model::kJunior, [](sim::CreateOptions &o) {
        o.unique = "kestrane_powerpc_r55x+_1hd";
        o.buildNumber = 284;
        o.flash.directory = sim::FisDirectory::kBuild284;
    }));
    const sim::Flash flash(broken.path());
    std::vector<std::string> names;
    for (const auto &e : flash.Directory()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"RedBoot", "zImage", "rd.gz", "vendor", "FIS Directory"}));
    // 0xE0000 is one 64 KiB block more than the factory 0xD0000.
    EXPECT_EQ(flash.Entry("zImage")->length, 0xE0000u);
    // The partition the directory lacks still holds its bytes at its usual place.
    EXPECT_EQ(flash.Bytes(0xFFEE0000, 14), "RedBoot Config");
    // The kernel maps what the directory says, and keeps its built-in
    // place for the partition the directory lacks.
    EXPECT_EQ(Inside(broken, "probe mtd /dev/mtd1 r info; probe mtd /dev/mtd4 r info pread 0 7").output,
              "info rc=0 errno=0 type=3 size=917504 erasesize=65536\n"
              "info rc=0 errno=0 type=3 size=65536 erasesize=65536\npread rc=7 errno=0 data=526564426f6f74\n");
}

TEST(FlashCommand, FlashPrintsTheDirectoryWithChecksums)
{
    // The CRC check value for "123456789" pins the checksum to standard CRC-32.
    EXPECT_EQ(sim::Crc32("123456789"), 0xCBF43926u);
    testsupport::TempDir dir;
    const std::string root = dir.file("root");
    ASSERT_EQ(Command("create " + root + " --model junior"), 0);
    std::string out;
    ASSERT_EQ(Command("flash " + root, &out), 0);
    const sim::Flash flash(root);
    std::string expected =
        "junior flash: 0x200000 bytes at 0xFFE00000, erase block 0x10000; FIS directory:\n"
        "name             address    length     data       data-crc part-crc\n";
    char line[160];
    for (const Row &r : kJunior) {
        const std::string quoted = std::string("\"") + r.name + "\"";
        // The quoted name is left-aligned in 16 columns. Addresses and lengths are uppercase hex,
        // and the two checksums are lowercase.
        std::snprintf(line, sizeof line, "%-16s 0x%08X 0x%08X 0x%08X %08x %08x\n", quoted.c_str(), r.address,
                      r.length, r.dataLength, sim::Crc32(flash.Bytes(r.address, r.dataLength)),
                      sim::Crc32(flash.Bytes(r.address, r.length)));
        expected += line;
    }
    EXPECT_EQ(out, expected);

    // An entry that points off the flash is shown without checksums.
    const std::string odd = sim::EncodeFisEntry({"odd", 0x10000000, 0, 0x10000, 0, 0x10});
    // Written into slot 6 of the directory block, the first slot after the six junior entries.
    sim::WriteFlashBytes(root, 0xFFFF0000 + 6 * 256, odd);
    ASSERT_EQ(Command("flash " + root, &out), 0);
    EXPECT_THAT(out, HasSubstr("\"odd\"            0x10000000 0x00010000 0x00000010 (not on the flash)\n"));

    const std::string msys = dir.file("msys");
    ASSERT_EQ(Command("create " + msys + " --model msys"), 0);
    ASSERT_EQ(Command("flash " + msys, &out), 0);
    EXPECT_THAT(out, HasSubstr("whole-flash layout: 967 units of 0x4000 bytes; partition table:\n"));
    // AllLib.tgz starts at 0x640000, the sum 0x40000+0x200000+0x400000 of the partitions before
    // it. Its length 0x89C000 and data length 0x7B2C40 match the 9027584/8072256 pair in the
    // partition table.
    EXPECT_THAT(out, HasSubstr("\"AllLib.tgz\"     0x00640000 0x0089C000 0x007B2C40 "));
}

}  // namespace
