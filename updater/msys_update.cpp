// The whole-flash layout: the kernel keeps eight partitions back to back in
// 16384-byte units behind /dev/mtd0..7 and is re-partitioned by reformatting.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "flash_stages.h"
#include "owner/owner.h"
#include "run_record.h"
#include "run_state.h"
#include "updater.h"

using owner::UniqueFd;

namespace {

constexpr uint32_t kUnitSize = 16384;
constexpr uint32_t kUnits = 967;
constexpr int kParts = 8;

std::string Device(int i)
{
    return "/dev/mtd" + std::to_string(i);
}

uint32_t UnitsOf(uint32_t bytes)
{
    return (bytes + kUnitSize - 1) / kUnitSize;
}

}  // namespace

int UPDTMSysGetPartitionInfo(const UPDTRun &run, unsigned char *pEntries)
{
    UniqueFd dev(::open("/dev/mtd0", O_RDWR | O_CLOEXEC));
    if (!dev) {
        UPDT_LOG("fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    uint32_t table[kParts * 2] = {};
    if (ioctl(dev.get(), VEMO_MEMMSYSGETPARTS, table) != 0) {
        UPDT_LOG("fail to get partition information, errno = %d", errno);
        return -1;
    }
    uint32_t address = 0;
    for (int i = 0; i < kParts; ++i) {
        unsigned char *e = pEntries + i * FIS_ENTRY_SIZE;
        std::memset(e, 0, FIS_ENTRY_SIZE);
        std::snprintf(reinterpret_cast<char *>(e), FIS_NAME_SIZE, "%s", run.gPatchInfo[i].szPartition);
        FISPutU32(e, FIS_OFF_FLASH, address);
        FISPutU32(e, FIS_OFF_LENGTH, table[2 * i]);
        FISPutU32(e, FIS_OFF_DATA_LENGTH, table[2 * i + 1]);
        address += table[2 * i];
    }
    return kParts;
}

int UPDTMSysInitPatchInfo(UPDTRun &run, const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    run.gEraseBlockSize = kUnitSize;
    UPDT_LOG_TEXT("Available flash units = %d blocks, eraseblock = %d bytes", kUnits, kUnitSize);
    long long total = 0;
    for (int r = 0; r < run.giPartitionCount && r < count; ++r) {
        const int blocks = UPDTFillPatchRow(run, &run.gPatchInfo[r], pEntries + r * FIS_ENTRY_SIZE, 1);
        if (blocks < 0) return -1;
        total += blocks;
    }
    if (total > kUnits) {
        UPDT_LOG("the binary size exceeds flash size limit(total = %d blocks)", static_cast<int>(total));
        return -1;
    }
    return UPDTCheckPatchPlan(run.gPatchInfo, run.giPartitionCount, pEntries, count, run.gEraseBlockSize);
}

int UPDTMSysFormat(const uint32_t *pUnits, int count)
{
    if (pUnits == nullptr || count != kParts) {
        UPDT_LOG("parameter error");
        return -1;
    }
    UniqueFd dev(::open("/dev/mtd0", O_RDWR | O_CLOEXEC));
    if (!dev) {
        UPDT_LOG("failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    // The unit count travels as the argument itself, not through a pointer.
    if (ioctl(dev.get(), VEMO_MEMMSYSFORMAT, static_cast<unsigned long>(kUnits)) != 0) {
        UPDT_LOG("failed to format, errno = %d", errno);
        return -1;
    }
    uint32_t units[kParts];
    std::memcpy(units, pUnits, sizeof units);
    if (ioctl(dev.get(), VEMO_MEMMSYSPARTITION, units) != 0) {
        UPDT_LOG("failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}

namespace {

// One partition written by dd and read back, up to three times: the kernel
// rewrites its units on every write, so a repeated copy replaces a bad one.
// `length` is what the copy must have put there.
bool CopyAndVerify(const std::string &source, int i, uint64_t blocks, uint64_t length, const char *func, bool asCommand)
{
    const std::string dev = Device(i);
    for (int a = 0; a < 3; ++a) {
        if (UPDTDdPartition(source, dev, "16384", func, __LINE__, asCommand, blocks) == 0 &&
            UPDTVerifyCopy(func, source, dev.c_str(), length) == 0) {
            return true;
        }
    }
    UPDT_LOG_SRC_AS(func, "Try to Update [%s] %d counts failed ...", dev.c_str(), 3);
    return false;
}

// Bytes of a file, or 0 when it cannot be measured (the copy then fails).
uint64_t FileLength(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int UPDTMSysDoPatch(UPDTRun &run, const unsigned char *pEntries, int count, int *pRepartitioned)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    PATCHINFO *rows = run.gPatchInfo;
    const int rowCount = run.giPartitionCount;
    const bool repartition = UPDTHasNegativeBalance(rows, rowCount) != 0;
    if (repartition) {
        UPDT_LOG("NEED RE-PARTITION!!");
        if (run.gblGroupUpdate) {
            for (int r = 0; r < rowCount; ++r) {
                if (access(UPDTWorkPath(run, rows[r].szFile).c_str(), F_OK) != 0) {
                    UPDT_LOG("failed to update. [%s] does not exist", rows[r].szFile);
                    return -1;
                }
            }
        }
        if (ErrUPDTAdjustPartitionSize(rows, rowCount, run.gEraseBlockSize) != 0) {
            UPDT_LOG("fail to resize");
            return -1;
        }
    }
    if (!UPDTRecordPlan(run, rows, rowCount)) return -1;
    if (repartition) {
        uint32_t units[kParts] = {};
        for (int r = 0; r < kParts; ++r) units[r] = UnitsOf(rows[r].size);
        if (!UPDTRecordFormat(run) || UPDTMSysFormat(units, kParts) != 0) {
            UPDT_LOG("fail to resize");
            return -1;
        }
        *pRepartitioned = 1;
    }
    for (int i = 0; i < rowCount && i < count; ++i) {
        const PATCHINFO &row = rows[i];
        if (*pRepartitioned == 0 && !row.needUpdate) {
            UPDT_LOG_FN("skip updating [%s]", row.szPartition);
            continue;
        }
        // The package's image when the plan found one (an image gone since is
        // a failed write); otherwise the old data from the backup, which fits
        // a partition that gave units away.
        std::string source = UPDTWorkPath(run, row.szFile);
        uint64_t blocks = 0;
        uint64_t length = row.dataLength;
        if (!row.fromPackage) {
            if (run.gblGroupUpdate) {
                UPDT_LOG("failed to update. [%s] does not exist", row.szFile);
                return -1;
            }
            source = UPDTBackupFile(run, UPDTEntryName(pEntries + i * FIS_ENTRY_SIZE).c_str());
            blocks = UnitsOf(row.dataLength);
            length = std::min<uint64_t>(uint64_t{blocks} * kUnitSize, FileLength(source));
        }
        if (!UPDTRecordRowWrite(run, i) || !CopyAndVerify(source, i, blocks, length, __func__, false)) return -1;
        UPDTSetProgress('P', 65 + 5 * i);
        UPDT_LOG_FN("Finish updating [%s]", row.szPartition);
    }
    return 0;
}

int UPDTMSysRollBack(UPDTRun &run, const unsigned char *pEntries, int count, int repartitioned)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    // Unrecorded, a power cut during the restore would leave a next run to
    // take a damaged partition for one the interrupted run never touched.
    int result = UPDTRecordRollBack(run, true) ? 0 : -1;
    if (repartitioned == 1) {
        uint32_t units[kParts] = {};
        for (int i = 0; i < kParts; ++i) units[i] = UnitsOf(FISGetU32(pEntries + i * FIS_ENTRY_SIZE, FIS_OFF_LENGTH));
        if (UPDTMSysFormat(units, kParts) != 0) {
            UPDT_LOG("fail to resize");
            return -1;
        }
    }
    // A partition that cannot be restored does not stop the others.
    for (int i = 0; i < kParts && i < count; ++i) {
        const std::string copy = UPDTBackupFile(run, UPDTEntryName(pEntries + i * FIS_ENTRY_SIZE).c_str());
        if (!CopyAndVerify(copy, i, 0, FISGetU32(pEntries + i * FIS_ENTRY_SIZE, FIS_OFF_LENGTH), __func__, true)) {
            UPDT_LOG_SRC("FAILED TO RESTORE [%s] (%s) FROM THE BACKUP: it holds neither its old nor its new data!!",
                         run.gPatchInfo[i].szPartition, Device(i).c_str());
            result = -1;
            continue;
        }
        UPDTSetProgress('P', 65 + 5 * i);
        UPDT_LOG_FN("Finish updating [%s]", run.gPatchInfo[i].szPartition);
    }
    return result;
}

namespace {

// The whole-flash layout: eight partitions behind /dev/mtd0..7, whose table
// the kernel reports and changes by reformatting.
class WholeFlashLayout final : public UPDTFlashLayout {
public:
    const char *RecordName() const override { return "msys"; }
    bool RunsFlashMigration() const override { return false; }
    const char *DirectoryWord() const override { return "table"; }

    int ReadDirectory(UPDTRun &run, const char *) override
    {
        // The table's failures are logged where they happen.
        std::unique_ptr<unsigned char[]> entries(new unsigned char[kParts * FIS_ENTRY_SIZE]());
        if (UPDTMSysGetPartitionInfo(run, entries.get()) < 0) return UPDT_ERR_READ_FIS;
        run.fisEntries = std::move(entries);
        run.fisCount = kParts;
        return UPDT_OK;
    }
    bool FitsSavedDirectory(int count) const override { return count == kParts; }
    int Plan(UPDTRun &run) override { return UPDTMSysInitPatchInfo(run, run.fisEntries.get(), run.fisCount); }
    int Write(UPDTRun &run) override
    {
        return UPDTMSysDoPatch(run, run.fisEntries.get(), run.fisCount, &run.repartitioned);
    }
    int RollBack(UPDTRun &run) override
    {
        return UPDTMSysRollBack(run, run.fisEntries.get(), run.fisCount, run.repartitioned);
    }
};

}  // namespace

UPDTFlashLayout &UPDTWholeFlashLayout()
{
    static WholeFlashLayout layout;
    return layout;
}

int UPDTMSysUpdate(UPDTRun &run)
{
    run.repartitioned = 0;
    return UPDTUpdateSequence(run, UPDTWholeFlashLayout(), __func__);
}
