// The patch plan in process: the adjustment that lends erase blocks to the
// partitions whose images grew, the soundness check before anything is
// written, and the plan built from a directory and a package directory.
// Functions that log run in a child whose system log the test captures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "flash_stages.h"
#include "patch_plan.h"
#include "run_state.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;

constexpr uint32_t kBlock = 0x10000;
constexpr uint32_t kBase = 0xFF000000;

// A row as the test reads it: where, how long, in erase blocks.
struct Blocks {
    uint32_t start, size;
    int balance;
};

// The standard layout's rows with starts, sizes and balances in blocks.
struct Table {
    UPDTRun run;
    explicit Table(const std::vector<Blocks> &rows)
    {
        UPDTSelectLayout(run, 0);
        run.gEraseBlockSize = kBlock;
        for (size_t i = 0; i < rows.size(); ++i) {
            PATCHINFO &r = run.gPatchInfo[i];
            r.start = kBase + rows[i].start * kBlock;
            r.size = rows[i].size * kBlock;
            r.balance = rows[i].balance;
            r.dataLength = (rows[i].size - static_cast<uint32_t>(rows[i].balance)) * kBlock;
        }
    }
    PATCHINFO &row(int i) { return run.gPatchInfo[i]; }
};

// RedBoot, zImage, rd.gz, AllLib.tgz, vendor, vemocfg, RedBoot Config, FIS Directory.
std::vector<Blocks> Layout(int zImage, int rd, int allLib, int redBoot = 0, int vendor = 4)
{
    return {{0, 4, redBoot}, {4, 8, zImage}, {12, 8, rd}, {20, 8, allLib},
            {28, 4, vendor}, {32, 2, 0},     {34, 1, 0},  {35, 1, 0}};
}

// What the adjustment did to a row: blocks moved, blocks added, rewritten.
struct Moved {
    int shift, delta, needUpdate;
};

struct AdjustCase {
    const char *name;
    std::vector<Blocks> rows;
    std::vector<Moved> expected;  // rows 0..3; the fixed rows never move
};

class PlanAdjustment : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(PlanAdjustment, LendsBlocksFromTheRowsWithTheMostSpareAndShiftsTheRowsAfter)
{
    const AdjustCase &c = GetParam();
    Table before(c.rows), after(c.rows);
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(after.run.gPatchInfo, after.run.giPartitionCount, kBlock), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(before.row(i).szPartition);
        const Moved &m = c.expected[static_cast<size_t>(i)];
        EXPECT_EQ(static_cast<int32_t>(after.row(i).start - before.row(i).start), m.shift * static_cast<int>(kBlock));
        EXPECT_EQ(after.row(i).delta, m.delta);
        EXPECT_EQ(static_cast<int64_t>(after.row(i).size) - before.row(i).size, int64_t{m.delta} * kBlock);
        EXPECT_EQ(after.row(i).needUpdate, m.needUpdate);
        EXPECT_GE(after.row(i).balance, 0);
    }
    for (int i = 4; i < 8; ++i) {
        SCOPED_TRACE(before.row(i).szPartition);
        EXPECT_EQ(after.row(i).start, before.row(i).start);
        EXPECT_EQ(after.row(i).size, before.row(i).size);
        EXPECT_EQ(after.row(i).delta, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanAdjustment,
    ::testing::Values(
        // The fixed vendor area has the most spare, and never lends.
        AdjustCase{"OneBlockFromTheLargestMovableSpare", Layout(-1, 3, 1, 0, 9),
                   {{0, 0, 0}, {0, 1, 1}, {1, -1, 1}, {0, 0, 0}}},
        // Each block goes to the row that has the most spare at that moment.
        AdjustCase{"ThreeBlocksFromTwoDonors", Layout(-3, 2, 2), {{0, 0, 0}, {0, 3, 1}, {3, -2, 1}, {1, -1, 1}}},
        // A donor before the grown row moves the grown row down.
        AdjustCase{"TheFirstRowLends", Layout(-1, 0, 0, 2), {{0, -1, 1}, {-1, 1, 1}, {0, 0, 0}, {0, 0, 0}}}),
    [](const ::testing::TestParamInfo<AdjustCase> &i) { return std::string(i.param.name); });

TEST(PlanAdjustment, NoDonorLeftFailsAndSaysSo)
{
    const auto captured = testsupport::CaptureSyslog([] {
        Table t(Layout(-2, 1, 0, 0, 9));
        return ErrUPDTAdjustPartitionSize(t.run.gPatchInfo, t.run.giPartitionCount, kBlock) == -1 ? 0 : 1;
    });
    ASSERT_TRUE(captured.ran);
    EXPECT_EQ(captured.exitCode, 0);
    ASSERT_FALSE(captured.messages.empty());
    EXPECT_THAT(captured.messages.back().text, HasSubstr("ErrUPDTAdjustPartitionSize("));
    EXPECT_THAT(captured.messages.back().text, HasSubstr("): negative balance"));
}

// A FIS directory of the standard layout, in the same blocks as Layout().
std::string Directory(const std::vector<Blocks> &rows)
{
    const char *names[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "vemocfg", "RedBoot Config",
                           "FIS Directory"};
    std::string dir(rows.size() * FIS_ENTRY_SIZE, '\0');
    for (size_t i = 0; i < rows.size(); ++i) {
        auto *e = reinterpret_cast<unsigned char *>(dir.data()) + i * FIS_ENTRY_SIZE;
        std::memcpy(e, names[i], std::strlen(names[i]));
        FISPutU32(e, FIS_OFF_FLASH, kBase + rows[i].start * kBlock);
        FISPutU32(e, FIS_OFF_LENGTH, rows[i].size * kBlock);
        FISPutU32(e, FIS_OFF_DATA_LENGTH, (rows[i].size - static_cast<uint32_t>(rows[i].balance)) * kBlock);
    }
    return dir;
}

const unsigned char *Entries(const std::string &dir)
{
    return reinterpret_cast<const unsigned char *>(dir.data());
}

struct CheckCase {
    const char *name;
    std::vector<Blocks> rows;  // the plan
    int row;                   // a row of the plan changed after the directory was taken
    uint32_t start, size;      // to these blocks (row -1: none)
    int result;
    const char *says;          // in the refusal
};

class PlanCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PlanCheck, RefusesAPlanThatWouldDamageTheFlashBeforeAnythingIsWritten)
{
    const CheckCase &c = GetParam();
    const auto captured = testsupport::CaptureSyslog([&c] {
        const std::string dir = Directory(Layout(0, 0, 0));
        Table t(c.rows);
        if (c.row >= 0) {
            t.row(c.row).start = kBase + c.start * kBlock;
            t.row(c.row).size = c.size * kBlock;
            t.row(c.row).needUpdate = 1;
        }
        return UPDTCheckPatchPlan(t.run.gPatchInfo, t.run.giPartitionCount, Entries(dir), 8, kBlock) + 1;
    });
    ASSERT_TRUE(captured.ran);
    EXPECT_EQ(captured.exitCode, c.result + 1);
    if (c.says[0] != '\0') {
        ASSERT_FALSE(captured.messages.empty());
        EXPECT_THAT(captured.messages.back().text, HasSubstr(c.says));
    } else {
        EXPECT_TRUE(captured.messages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanCheck,
    ::testing::Values(CheckCase{"SoundPlan", Layout(0, 0, 0), -1, 0, 0, 0, ""},
                      // The adjustment balances this one within the movable rows.
                      CheckCase{"BalancedByTheAdjustment", Layout(-1, 2, 0), -1, 0, 0, 0, ""},
                      // Left to the write, which reports it with its own code.
                      CheckCase{"NotBalanceable", Layout(-5, 1, 0), -1, 0, 0, 0, ""},
                      CheckCase{"MovesAFixedPartition", Layout(0, 0, 0), 5, 33, 2, -1,
                                "the plan moves the fixed partition [vemocfg]"},
                      CheckCase{"OffTheFlash", Layout(0, 0, 0), 3, 30, 8, -1, "off the flash"},
                      CheckCase{"Overlaps", Layout(0, 0, 0), 2, 10, 8, -1, "overlap [zImage]"},
                      CheckCase{"ImageLargerThanItsPartition", Layout(0, 0, 0), 2, 12, 6, -1,
                                "leaves [rd.gz] 0x60000 bytes for 0x80000 bytes of data"}),
    [](const ::testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.name); });

// The plan from a directory and the images of a package directory.
struct Package {
    testsupport::TempDir work;

    void Image(const std::string &file, size_t bytes) { testsupport::WriteFile(work.file(file), std::string(bytes, 'x')); }

    // Plans in a child; the rows come back as "partition need fromPackage balance dataLength" lines.
    testsupport::CaptureResult Plan(const std::string &dir)
    {
        return testsupport::CaptureSyslog([&] {
            UPDTRun run;
            UPDTSelectLayout(run, 0);
            std::snprintf(run.gszWorkDir, sizeof run.gszWorkDir, "%s", work.path().c_str());
            run.gEraseBlockSize = kBlock;
            const int rc = UPDTPlanPatchRows(run, Entries(dir), static_cast<int>(dir.size() / FIS_ENTRY_SIZE));
            for (int r = 0; r < run.giPartitionCount; ++r) {
                const PATCHINFO &p = run.gPatchInfo[r];
                std::printf("%s %d %d %d %u\n", p.szPartition, p.needUpdate, p.fromPackage, p.balance, p.dataLength);
            }
            return rc + 1;
        });
    }
};

TEST(PlanFromPackage, RowsWithAnImageAreWrittenAndTheOthersKeepTheirData)
{
    Package package;
    package.Image("zImage", 9 * kBlock + 1);  // one block more than its partition
    package.Image("rd.bin", 100);
    const auto captured = package.Plan(Directory(Layout(0, 0, 0)));
    ASSERT_TRUE(captured.ran);
    ASSERT_EQ(captured.exitCode, 1);
    EXPECT_THAT(captured.stdoutText, HasSubstr("zImage 1 1 -2 589825\n"));
    EXPECT_THAT(captured.stdoutText, HasSubstr("rd.gz 1 1 7 100\n"));
    EXPECT_THAT(captured.stdoutText, HasSubstr("RedBoot 0 0 0 262144\n"));
    std::vector<std::string> texts;
    for (const auto &m : captured.messages) texts.push_back(m.text);
    EXPECT_THAT(texts, ::testing::Contains(HasSubstr("file [vemocfg] not included in the patch package ")));
}

TEST(PlanFromPackage, RefusesWhatAPackageMustNotBring)
{
    struct Case {
        const char *name;
        std::function<void(Package &)> prepare;
        const char *says;
    };
    const Case cases[] = {
        {"a link in place of an image",
         [](Package &t) { ASSERT_EQ(::symlink("/etc/passwd", t.work.file("zImage").c_str()), 0); },
         "file [zImage] of the patch package is not a regular file"},
        {"images larger than the flash",
         [](Package &t) {
             t.Image("zImage", 20 * kBlock);
             t.Image("rd.bin", 20 * kBlock);
         },
         "the binary size exceeds flash size limit(total = 56)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Package t;
        c.prepare(t);
        const auto captured = t.Plan(Directory(Layout(0, 0, 0)));
        ASSERT_TRUE(captured.ran);
        EXPECT_EQ(captured.exitCode, 0);
        ASSERT_FALSE(captured.messages.empty());
        EXPECT_THAT(captured.messages.back().text, HasSubstr(c.says));
    }
}

TEST(PlanFromPackage, ADirectoryWithoutAPartitionOfTheLayoutIsRefused)
{
    Package package;
    std::string dir = Directory(Layout(0, 0, 0));
    std::memcpy(dir.data() + 5 * FIS_ENTRY_SIZE, "vemocfX", 7);
    const auto captured = package.Plan(dir);
    ASSERT_TRUE(captured.ran);
    EXPECT_EQ(captured.exitCode, 0);
    ASSERT_FALSE(captured.messages.empty());
    EXPECT_THAT(captured.messages.back().text, HasSubstr("get idx of partition 5 [vemocfg] fail"));
}

}  // namespace
