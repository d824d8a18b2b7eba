// Faults of the simulated flash, injected from a root's settings: each on
// the attempts it names, counted per run across the run's processes; and
// the power cut, which ends every process of the appliance and keeps what
// was written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "flash_test_util.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using flashtest::Erased;
using flashtest::Inside;
using flashtest::WithFlash;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

std::string Zeros(size_t n)
{
    return std::string(2 * n, '0');
}

sim::FlashFaults PowerCutAfter(uint64_t bytes)
{
    sim::FlashFaults faults;
    faults.powerCutAfter = bytes;
    return faults;
}

struct FaultCase {
    const char *name;
    std::string settings;  // lines of the root's settings, as docs/appliance.md gives them
    std::string script;
    std::string expected;
};

// On zImage (/dev/mtd1) of a standard root; every probe below is its own
// process, so the attempts are counted across processes.
TEST(FlashFaults, EachFaultHitsTheAttemptsItNames)
{
    const std::string erase = "probe mtd /dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 | tail -1; ";
    const std::string kOk = "erase rc=0 errno=0\n";
    const std::string kEio = "erase rc=-1 errno=5\n";
    const FaultCase cases[] = {
        {"erase fails on attempts 1 and 2 of its device only",
         "flash.erase_fail.zImage=1,2\n",
         erase + erase + erase + erase + "probe mtd /dev/mtd2 rw unlock 0 0x10000 erase 0 0x10000 | tail -1",
         kOk + kEio + kEio + kOk + kOk},
        {"erase fails on every attempt", "flash.erase_fail.zImage=*\n", erase + erase, kEio + kEio},
        // Attempts of a write fault count the writes that reach its byte;
        // the bytes before it reach the flash.
        {"write fails at a byte on attempt 1",
         "flash.write_fail.zImage=0x100@1\n",
         "probe mtd /dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 pwrite 0 " + Zeros(0x80) + " pwrite 0xf0 " +
             Zeros(0x20) + " erase 0 0x10000 pwrite 0xf0 " + Zeros(0x20) + " pread 0xf0 0x20 erase 0 0x10000 pwrite 0xf0 " +
             Zeros(0x20),
         "unlock rc=0 errno=0\nerase rc=0 errno=0\npwrite rc=128 errno=0\npwrite rc=32 errno=0\n"
         "erase rc=0 errno=0\npwrite rc=-1 errno=5\npread rc=32 errno=0 data=" +
             Zeros(16) + std::string(32, 'f') + "\nerase rc=0 errno=0\npwrite rc=32 errno=0\n"},
        {"a bit flips after the write of attempt 0",
         "flash.flip_bit.zImage=16@0\n",
         "probe mtd /dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 pwrite 0 " + Zeros(0x20) +
             " pread 0xf 3 erase 0 0x10000 pwrite 0 " + Zeros(0x20) + " pread 0xf 3 | grep pread",
         "pread rc=3 errno=0 data=000100\npread rc=3 errno=0 data=000000\n"},
        {"the directory update of a name fails on attempt 0",
         "flash.fis_fail.zImage=0\n",
         "probe mtd /dev/mtd7 rw fis zImage 0xFF040000 0x200000 1 fis rd.gz 0xFF240000 0x400000 2;"
         " probe mtd /dev/mtd7 rw fis zImage 0xFF040000 0x200000 3",
         "fis rc=-1 errno=5\nfis rc=0 errno=0\nfis rc=0 errno=0\n"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root(WithFlash());
        simtest::AddSettings(root, c.settings);
        const simtest::Result r = Inside(root, c.script);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST(FlashFaults, FailedDirectoryUpdateLeavesTheDirectoryAndCountersStartAgainEachRun)
{
    ApplianceRoot root(WithFlash());
    sim::FlashFaults faults;
    faults.eraseFail = {{"zImage", "0"}};
    faults.fisFail = {{"rd.gz", "0"}};
    EXPECT_EQ(sim::FaultSettings(faults), "flash.erase_fail.zImage=0\nflash.fis_fail.rd.gz=0\n");
    sim::AddFlashFaults(root.path(), faults);
    const std::string before = sim::Flash(root.path()).Bytes(0xFFFF0000, 0x10000);
    const std::string script =
        "probe mtd /dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 erase 0 0x10000 | grep erase;"
        " probe mtd /dev/mtd7 rw fis rd.gz 0xFF240000 0x400000 7";
    const std::string expected = "erase rc=-1 errno=5\nerase rc=0 errno=0\nfis rc=-1 errno=5\n";
    EXPECT_EQ(Inside(root, script).output, expected);
    EXPECT_EQ(sim::Flash(root.path()).Bytes(0xFFFF0000, 0x10000), before);
    // A new run is a new boot: attempt 0 again.
    EXPECT_EQ(Inside(root, script).output, expected);
    EXPECT_THAT(ReadFile(root.host("/.vemosim/calls")),
                HasSubstr("probe: flash: erase of zImage fails (attempt 0)\n"
                          "probe: ioctl /dev/mtd1 MEMERASE 0x0 0x10000 = -1 errno=5\n"));
}

// The payload writes through dd after unlocking and erasing zImage; the
// power fails after `cut` bytes, in the middle of one of dd's writes.
struct PowerCase {
    const char *name;
    uint64_t cut;
};

TEST(FlashPowerCut, EndsEveryProcessOfTheApplianceAndKeepsTheBytesWritten)
{
    const PowerCase cases[] = {{"in the middle of a write", 100000}, {"before the first byte", 0}};
    for (const PowerCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root(WithFlash());
        simtest::InstallProbe(root);
        const std::string image = sim::ImageBytes("zImage", 1201, 200000);
        WriteFile(root.host("/tmp/zImage"), image);
        sim::AddFlashFaults(root.path(), PowerCutAfter(c.cut));
        const auto started = std::chrono::steady_clock::now();
        // The shell that started dd would go on writing /tmp/after, and the
        // sleeper would keep the appliance busy, if only dd ended.
        const int status = sim::RunProgram(
            root.path(), {"/bin/sh", "-c",
                          "probe mtd /dev/mtd1 rw unlock 0 0x200000 erase 0 0x200000 >/dev/null;"
                          " (sleep 20; echo late > /tmp/late) &"
                          " dd if=/tmp/zImage of=/dev/mtd1 bs=16384 2>/dev/null; echo survived > /tmp/after"});
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(status, 128 + 9);
        EXPECT_LT(seconds, 15);
        EXPECT_FALSE(fs::exists(root.host("/tmp/after")));
        EXPECT_FALSE(fs::exists(root.host("/tmp/late")));
        const sim::Flash flash(root.path());
        EXPECT_EQ(flash.BytesWritten(), c.cut);
        EXPECT_EQ(flash.Bytes(0xFF040000, 0x200000), image.substr(0, c.cut) + Erased(0x200000 - c.cut));
        EXPECT_THAT(ReadFile(root.host("/.vemosim/calls")),
                    HasSubstr("dd: power cut after " + std::to_string(c.cut) + " bytes written\n"));
    }
}

TEST(FlashPowerCut, TheNextRunIsANewBootWithTheFlashAsTheCutLeftIt)
{
    ApplianceRoot root(WithFlash());
    sim::AddFlashFaults(root.path(), PowerCutAfter(10));
    EXPECT_EQ(Inside(root, "probe mtd /dev/mtd1 rw unlock 0 0x10000 erase 0 0x10000 pwrite 0 " + Zeros(16)).status,
              137);
    // The counter starts again at power-on, and the blocks are locked again.
    sim::AddFlashFaults(root.path(), PowerCutAfter(20));
    EXPECT_EQ(Inside(root, "probe mtd /dev/mtd1 rw pwrite 0 00 unlock 0 0x10000 pwrite 10 " + Zeros(16) + " pread 0 28")
                  .output,
              "pwrite rc=-1 errno=30\nunlock rc=0 errno=0\npwrite rc=16 errno=0\npread rc=28 errno=0 data=" +
                  Zeros(26) + "ffff\n");
    EXPECT_EQ(sim::Flash(root.path()).BytesWritten(), 16u);
}

}  // namespace
