// The flash patch plan and the two flash layouts.
#include "patch_plan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <string>

#include "flash_stages.h"
#include "owner/owner.h"
#include "run_state.h"
#include "slib/err.h"
#include "updater.h"

namespace {

// One partition of a layout: its name as the FIS directory spells it, its device node, and the
// name of its image file in the package's work directory. UPDTSelectLayout copies these pointers,
// not the strings, into the run's tables.
struct LayoutRow {
    const char *partition;
    const char *device;
    const char *file;
};

// The rows' order is the patch rows' order. The directory must stay last, because UPDTSelectLayout
// takes the device of the last row as the directory's.
const LayoutRow kJuniorLayout[] = {
    {"RedBoot", "/dev/mtd0", "RedBoot.msys"},
    {"zImage", "/dev/mtd1", "zImage"},
    {"rd.gz", "/dev/mtd2", "rd.bin"},
    {"vendor", "/dev/mtd3", "vendor"},
    {"RedBoot Config", "/dev/mtd4", "RedBoot Config"},
    {"FIS Directory", "/dev/mtd5", "FIS Directory"},
};

// The eight-row layout adds AllLib.tgz and vemocfg. The directory is again last, so its device is
// /dev/mtd7.
const LayoutRow kStandardLayout[] = {
    {"RedBoot", "/dev/mtd0", "RedBoot.msys"},
    {"zImage", "/dev/mtd1", "zImage"},
    {"rd.gz", "/dev/mtd2", "rd.bin"},
    {"AllLib.tgz", "/dev/mtd3", "AllLib.tgz"},
    {"vendor", "/dev/mtd4", "vendor"},
    {"vemocfg", "/dev/mtd5", "vemocfg"},
    {"RedBoot Config", "/dev/mtd6", "RedBoot Config"},
    {"FIS Directory", "/dev/mtd7", "FIS Directory"},
};

// Partitions the plan must leave where they are. AdjustRows never takes blocks from them and never
// shifts them, and UPDTCheckPatchPlan rejects a plan whose start or size for them differs from the
// directory's entry.
const char *const kFixedPartitions[] = {"vemocfg", "vendor", "RedBoot Config", "FIS Directory"};

// The junior flash of "kestrane_powerpc_r55x+_1hd" as its build 284 should
// have left it: six entries, everything else zero.
struct RecoveryEntry {
    // Copied without its terminator into a zeroed entry, so the zeroes after it end the name.
    const char *name;
    // The five words FISPutU32 writes at their FIS offsets, in the order flash, mem, length, entry
    // and data length.
    uint32_t flash, mem, length, entry, dataLength;
};
// RecoverFISDirTable_R55XPlus_V284 writes these entries in this order as the whole directory
// image.
const RecoveryEntry kRecoveryDirectory[] = {
    {"RedBoot", 0xFFF00000, 0xFFF00000, 0x40000, 0, 0x3A448},
    {"zImage", 0xFFE00000, 0xFFE00000, 0xD0000, 0, 0xC5EDA},
    {"rd.gz", 0xFFF40000, 0xFFF40000, 0xB0000, 0, 0xAEE2C},
    {"vendor", 0xFFED0000, 0xFFED0000, 0x10000, 0, 0x10000},
    {"RedBoot Config", 0xFFEE0000, 0xFFEE0000, 0x10000, 0, 0x10000},
    {"FIS Directory", 0xFFFF0000, 0xFFFF0000, 0x10000, 0, 0x600},
};

}  // namespace

// Any nonzero junior selects the six-row layout; zero selects the eight-row one.
void UPDTSelectLayout(UPDTRun &run, int junior)
{
    // Both tables are cleared so rows past the chosen layout have null names.
    // SzUPDTGetDeviceByName stops at the first null name.
    std::fill(std::begin(run.gPatchInfo), std::end(run.gPatchInfo), PATCHINFO{});
    std::fill(std::begin(run.gDeviceInfo), std::end(run.gDeviceInfo), DEVICEINFO{});
    const LayoutRow *rows = junior ? kJuniorLayout : kStandardLayout;
    const size_t count = junior ? std::size(kJuniorLayout) : std::size(kStandardLayout);
    for (size_t i = 0; i < count; ++i) {
        run.gPatchInfo[i].szPartition = rows[i].partition;
        run.gPatchInfo[i].szFile = rows[i].file;
        run.gDeviceInfo[i].szPartition = rows[i].partition;
        run.gDeviceInfo[i].szDevice = rows[i].device;
    }
    // Bounds every plan loop that walks gPatchInfo.
    run.giPartitionCount = static_cast<int>(count);
    // The directory is the last partition of either layout.
    std::snprintf(run.gszDevMtdPartition, sizeof run.gszDevMtdPartition, "%s", rows[count - 1].device);
}

// Returns the device string of the first row whose partition name matches case-insensitively. For
// example, "fis directory" in the eight-row layout gives "/dev/mtd7". A null or unknown name is
// logged and gives null.
const char *SzUPDTGetDeviceByName(const UPDTRun &run, const char *szName)
{
    if (szName == nullptr) {
        UPDT_LOG("parameter error");
        return nullptr;
    }
    for (const DEVICEINFO *d = run.gDeviceInfo; d->szPartition != nullptr; ++d) {
        if (strcasecmp(d->szPartition, szName) == 0) return d->szDevice;
    }
    UPDT_LOG("unknown partition name [%s]", szName);
    return nullptr;
}

// Returns the index of the first of count entries, each FIS_ENTRY_SIZE bytes, whose name matches
// case-insensitively. A null argument, a count of zero or less, or no match is logged and gives
// -1.
int GetIdxByName(const char *szName, const unsigned char *pEntries, int count)
{
    if (szName == nullptr || pEntries == nullptr) {
        UPDT_LOG("parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(UPDTEntryName(pEntries + i * FIS_ENTRY_SIZE).c_str(), szName) == 0) return i;
    }
    UPDT_LOG("unknown partition name [%s]", szName);
    return -1;
}

// Rounds up. For example, 40000 bytes with a 16384-byte block gives (40000+16383)/16384 = 3. A
// zero block size gives 0 instead of dividing by zero.
uint64_t UPDTBlocksNeeded(uint64_t length, uint32_t eraseBlock)
{
    return eraseBlock == 0 ? 0 : (length + eraseBlock - 1) / eraseBlock;
}

// wholeFlash changes only the name and wording of the logged lines. The return is the number of
// erase blocks the row's data needs, or -1 when the image cannot be used. gEraseBlockSize must be
// nonzero, because the balance divides by it.
int UPDTFillPatchRow(const UPDTRun &run, PATCHINFO *row, const unsigned char *entry, int wholeFlash)
{
    // The row's lines carry the name of the plan that fills it.
    const char *szFunc = wholeFlash ? "UPDTMSysInitPatchInfo" : "UPDTInitPatchInfo";
    const uint32_t eraseBlock = run.gEraseBlockSize;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", run.gszWorkDir, row->szFile);
    // The package comes from outside: an image is a regular file of its own
    // directory, never a link to something else on the box.
    struct stat st {};
    uint64_t blocks;
    // Any lstat failure counts as an image missing from the package. The row then keeps its old
    // data: the directory's data length sizes it, and needUpdate stays 0 unless a repartition
    // later moves or resizes it.
    if (lstat(path, &st) != 0) {
        UPDT_LOG_AS(szFunc, "file [%s] not included in the patch package ", row->szFile);
        row->dataLength = FISGetU32(entry, FIS_OFF_DATA_LENGTH);
        row->needUpdate = 0;
        row->fromPackage = 0;
        blocks = UPDTBlocksNeeded(row->dataLength, eraseBlock);
    } else if (!S_ISREG(st.st_mode)) {
        UPDT_LOG_AS(szFunc, "file [%s] of the patch package is not a regular file", row->szFile);
        return -1;
    } else if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        // A partition length is a 32-bit word: such an image fits no partition.
        UPDT_LOG_AS(szFunc, "file [%s] of the patch package is too large (%llu bytes)", row->szFile,
                    static_cast<unsigned long long>(st.st_size));
        return -1;
    } else {
        row->dataLength = static_cast<uint32_t>(st.st_size);
        row->needUpdate = 1;
        row->fromPackage = 1;
        blocks = UPDTBlocksNeeded(static_cast<uint64_t>(st.st_size), eraseBlock);
    }
    // Start and size always come from the directory entry, whatever the data's source.
    row->start = FISGetU32(entry, FIS_OFF_FLASH);
    row->size = FISGetU32(entry, FIS_OFF_LENGTH);
    row->delta = 0;
    // Whole blocks in the partition minus blocks needed. For example, size 262144 with a
    // 65536-byte block holds 4 blocks: 200000 bytes of data leaves 0, while 270000 bytes needs 5
    // and leaves -1. A negative balance is what makes the write repartition.
    row->balance = static_cast<int>(row->size / eraseBlock) - static_cast<int>(blocks);
    if (wholeFlash) {
        UPDT_LOG_TEXT(
               "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               row->szPartition, row->szFile, row->start, row->size, row->dataLength, static_cast<int>(blocks),
               row->balance, row->needUpdate);
    } else {
        UPDT_LOG_TEXT(
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] balance[%d] "
               "fneedupdate[%d]",
               row->szPartition, row->szFile, row->start, row->size, row->dataLength, static_cast<int>(blocks),
               row->balance, row->needUpdate);
    }
    // The block count is narrowed to int for the caller's total.
    return static_cast<int>(blocks);
}

// UPDTSelectLayout must have run first, because the erase size is read from the directory's device
// found through gDeviceInfo.
int UPDTInitPatchInfo(UPDTRun &run, const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    VEMO_MTD_INFO info{};
    const char *fisDevice = SzUPDTGetDeviceByName(run, "FIS Directory");
    if (fisDevice == nullptr || VEMOMTDGetDeviceInfo(fisDevice, &info, sizeof info) != 0) {
        UPDT_LOG("fail to get device info");
        return -1;
    }
    // Kept in the run so the row filling, the total and the plan check all use one block size.
    run.gEraseBlockSize = info.erasesize;
    if (run.gEraseBlockSize == 0) {
        UPDT_LOG("gEraseBlockSize == 0");
        return -1;
    }
    return UPDTPlanPatchRows(run, pEntries, count);
}

// Its lines are the plan's, as the appliance's engineers know them.
int UPDTPlanPatchRows(UPDTRun &run, const unsigned char *pEntries, int count)
{
    constexpr const char *kFunc = "UPDTInitPatchInfo";
    if (pEntries == nullptr || count <= 0 || run.gEraseBlockSize == 0) {
        UPDT_LOG_AS(kFunc, "parameter error ");
        return -1;
    }

    // Partitions missing from the directory leave these at 0, which the check below rejects.
    uint32_t fisAddr = 0, fisSize = 0, zImageAddr = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char *e = pEntries + i * FIS_ENTRY_SIZE;
        const std::string entryName = UPDTEntryName(e);
        const char *name = entryName.c_str();
        if (strcasecmp(name, "FIS Directory") == 0) {
            fisAddr = FISGetU32(e, FIS_OFF_FLASH);
            fisSize = FISGetU32(e, FIS_OFF_LENGTH);
        } else if (strcasecmp(name, "zImage") == 0) {
            zImageAddr = FISGetU32(e, FIS_OFF_FLASH);
        }
    }
    // The usable flash is taken as the span from zImage's start to the directory's end. For
    // example, zImage at 0x100000 with the directory at 0x7F0000 of size 0x10000 gives 0x700000.
    if (!(zImageAddr < fisAddr) || fisSize == 0) {
        UPDT_LOG_AS(kFunc, "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", static_cast<unsigned long>(fisAddr),
                    static_cast<unsigned long>(zImageAddr), static_cast<unsigned long>(fisSize));
        UPDT_LOG_AS(kFunc, "flashsize == 0");
        return -1;
    }
    const uint32_t span = fisAddr - zImageAddr + fisSize;
    if (span == 0) {
        UPDT_LOG_AS(kFunc, "flashsize == 0");
        return -1;
    }
    UPDT_LOG_TEXT("flashsize = 0x%08X, eraseblock = 0x%08X", span, run.gEraseBlockSize);

    long long total = 0;
    // Rows are matched to entries by name, not position, so a directory listing its partitions in
    // another order still lines up.
    for (int r = 0; r < run.giPartitionCount; ++r) {
        PATCHINFO *row = &run.gPatchInfo[r];
        const int i = GetIdxByName(row->szPartition, pEntries, count);
        if (i < 0) {
            UPDT_LOG_AS(kFunc, "get idx of partition %d [%s] fail", r, row->szPartition);
            return -1;
        }
        const int blocks = UPDTFillPatchRow(run, row, pEntries + i * FIS_ENTRY_SIZE, 0);
        if (blocks < 0) return -1;
        total += blocks;
    }
    // The images' blocks together must fit the span measured in erase blocks.
    if (total > static_cast<long long>(span / run.gEraseBlockSize)) {
        UPDT_LOG_AS(kFunc, "the binary size exceeds flash size limit(total = %d)", static_cast<int>(total));
        return -1;
    }
    return UPDTCheckPatchPlan(run.gPatchInfo, run.giPartitionCount, pEntries, count, run.gEraseBlockSize);
}

// A null name counts as not fixed.
int UPDTIsFixedPartition(const char *szName)
{
    if (szName == nullptr) return 0;
    for (const char *fixed : kFixedPartitions) {
        if (strcasecmp(fixed, szName) == 0) return 1;
    }
    return 0;
}

// A single row short of blocks is enough to make the write repartition.
int UPDTHasNegativeBalance(const PATCHINFO *pRows, int count)
{
    for (int i = 0; i < count; ++i) {
        if (pRows[i].balance < 0) return 1;
    }
    return 0;
}

namespace {

// Moves erase blocks from the rows with the most spare to the rows whose data
// does not fit, then shifts and resizes the rows in table order.
bool AdjustRows(PATCHINFO *pRows, int count, uint32_t eraseBlock, bool log)
{
    // Each pass moves one block from the non-fixed row with the largest balance to the first row
    // with a negative balance. Every pass lowers the donor's positive balance by one, so the loop
    // either ends or fails at 818. For example, balances A=-2, B=3, C=1 take two passes from B and
    // end at A=0, B=1 with deltas A=+2, B=-2.
    for (;;) {
        int n = -1;
        for (int i = 0; i < count; ++i) {
            if (pRows[i].balance < 0) {
                n = i;
                break;
            }
        }
        if (n < 0) break;
        int donor = 0;
        for (int j = 0; j < count; ++j) {
            if (j == n || UPDTIsFixedPartition(pRows[j].szPartition)) continue;
            if (pRows[donor].balance < pRows[j].balance) donor = j;
        }
        // No row has a block to spare, so the shortage cannot be covered.
        if (pRows[donor].balance <= 0) {
            if (log) UPDT_LOG_AS("ErrUPDTAdjustPartitionSize", "negative balance");
            return false;
        }
        pRows[donor].balance -= 1;
        pRows[donor].delta -= 1;
        pRows[n].balance += 1;
        pRows[n].delta += 1;
    }
    // Each non-fixed row moves by the sum of the deltas of the rows before it and grows by its own
    // delta. In the example, A keeps its start and grows by 2 blocks; B starts 2 blocks later and
    // shrinks by 2; C stays untouched, with shift and delta both 0. Every moved or resized row is
    // marked for writing. The loop also stops at a row with a null name.
    int shift = 0;
    for (int i = 0; i < count && pRows[i].szPartition != nullptr; ++i) {
        PATCHINFO &row = pRows[i];
        if (UPDTIsFixedPartition(row.szPartition)) continue;
        if (shift == 0 && row.delta == 0) continue;
        row.start += static_cast<uint32_t>(shift) * eraseBlock;
        row.size += static_cast<uint32_t>(row.delta) * eraseBlock;
        row.needUpdate = 1;
        shift += row.delta;
    }
    return true;
}

// A half-open range [start, end), held in 64 bits so start plus size cannot wrap. Ranges that only
// touch do not overlap.
struct Extent {
    uint64_t start, end;
    bool Overlaps(const Extent &o) const { return start < o.end && o.start < end; }
};

Extent RowExtent(const PATCHINFO &row)
{
    return {row.start, uint64_t{row.start} + row.size};
}

}  // namespace

// Changes the rows in place and logs the shortage when the moves fail.
int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count, uint32_t eraseBlock)
{
    return AdjustRows(pRows, count, eraseBlock, true) ? 0 : -1;
}

// Returns 0 when the plan, after any adjustment the write would make, keeps fixed partitions in
// place, keeps every row inside the flash, fits each written row's data, and overlaps no rows.
// Otherwise it returns -1.
int UPDTCheckPatchPlan(const PATCHINFO *pRows, int count, const unsigned char *pEntries, int entryCount,
                       uint32_t eraseBlock)
{
    if (pRows == nullptr || pEntries == nullptr || count <= 0 || count > UPDT_MAX_PARTITIONS || entryCount <= 0) {
        UPDT_LOG("parameter error");
        return -1;
    }
    // The rows as the write will find them: the adjustment changes nothing
    // else, so running it here on a copy tells where every partition ends up.
    PATCHINFO rows[UPDT_MAX_PARTITIONS + 1] = {};
    std::copy(pRows, pRows + count, rows);
    // A shortage the adjustment cannot cover returns 0 here. ErrUPDTAdjustPartitionSize reports
    // it, with logging, when the write runs.
    if (UPDTHasNegativeBalance(rows, count) && !AdjustRows(rows, count, eraseBlock, false)) return 0;

    // Starts inverted so the first entry sets both ends. The flash is taken as the lowest start to
    // the highest end over all entries.
    Extent flash{UINT64_MAX, 0};
    for (int i = 0; i < entryCount; ++i) {
        const unsigned char *e = pEntries + i * FIS_ENTRY_SIZE;
        const uint64_t start = FISGetU32(e, FIS_OFF_FLASH);
        flash.start = std::min(flash.start, start);
        flash.end = std::max(flash.end, start + FISGetU32(e, FIS_OFF_LENGTH));
    }
    for (int r = 0; r < count; ++r) {
        const PATCHINFO &row = rows[r];
        const Extent ext = RowExtent(row);
        if (UPDTIsFixedPartition(row.szPartition)) {
            const int i = GetIdxByName(row.szPartition, pEntries, entryCount);
            if (i < 0 || row.start != FISGetU32(pEntries + i * FIS_ENTRY_SIZE, FIS_OFF_FLASH) ||
                row.size != FISGetU32(pEntries + i * FIS_ENTRY_SIZE, FIS_OFF_LENGTH)) {
                UPDT_LOG("the plan moves the fixed partition [%s]", row.szPartition);
                return -1;
            }
        }
        if (ext.start < flash.start || ext.end > flash.end) {
            UPDT_LOG("the plan puts [%s] at 0x%08X+0x%X, off the flash", row.szPartition, row.start, row.size);
            return -1;
        }
        // Only rows that will be written must hold their data. For example, size 0x20000 with data
        // length 0x20001 is rejected.
        if (row.needUpdate && row.dataLength > row.size) {
            UPDT_LOG("the plan leaves [%s] 0x%X bytes for 0x%X bytes of data", row.szPartition, row.size,
                     row.dataLength);
            return -1;
        }
        // Each row is compared with the rows before it, so every pair is checked once.
        for (int o = 0; o < r; ++o) {
            if (ext.Overlaps(RowExtent(rows[o]))) {
                UPDT_LOG("the plan lets [%s] at 0x%08X+0x%X overlap [%s] at 0x%08X+0x%X", row.szPartition,
                         row.start, row.size, rows[o].szPartition, rows[o].start, rows[o].size);
                return -1;
            }
        }
    }
    return 0;
}

// Unlocks, erases and rewrites the directory device that UPDTSelectLayout recorded, using the
// built-in entries. It returns 0 only when the whole image was written.
int RecoverFISDirTable_R55XPlus_V284(const UPDTRun &run)
{
    const char *dev = run.gszDevMtdPartition;
    int result = -1;
    if (VEMOMTDUnlockPartition(dev) != 0) {
        UPDT_LOG_SRC("VEMOMTDUnlockPartition(%s) fail", dev);
    } else if (VEMOMTDErasePartition(dev) != 0) {
        UPDT_LOG_SRC("VEMOMTDErasePartition(%s) fail", dev);
    } else {
        const owner::UniqueFd fd(::open(dev, O_WRONLY | O_CLOEXEC));
        if (!fd) {
            UPDT_LOG_SRC("open(%s) fail", dev);
            SLIBErrSetCode(SLIB_ERR_OPEN);
        } else {
            // Only the six entries are written, zeroed wherever the table gives nothing; the rest
            // of the erased partition is left as erased.
            unsigned char image[std::size(kRecoveryDirectory) * FIS_ENTRY_SIZE] = {};
            for (size_t i = 0; i < std::size(kRecoveryDirectory); ++i) {
                const RecoveryEntry &r = kRecoveryDirectory[i];
                unsigned char *e = image + i * FIS_ENTRY_SIZE;
                std::memcpy(e, r.name, std::strlen(r.name));
                FISPutU32(e, FIS_OFF_FLASH, r.flash);
                FISPutU32(e, FIS_OFF_MEM, r.mem);
                FISPutU32(e, FIS_OFF_LENGTH, r.length);
                FISPutU32(e, FIS_OFF_ENTRY, r.entry);
                FISPutU32(e, FIS_OFF_DATA_LENGTH, r.dataLength);
            }
            size_t done = 0;
            // Short writes continue from where they stopped, and EINTR retries. A write of 0 bytes
            // counts as a failure, so the loop cannot spin.
            while (done < sizeof image) {
                const ssize_t n = write(fd.get(), image + done, sizeof image - done);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    UPDT_LOG_SRC("write(%s) fail", dev);
                    SLIBErrSetCode(SLIB_ERR_READ);
                    break;
                }
                done += static_cast<size_t>(n);
            }
            if (done == sizeof image) result = 0;
        }
    }
    // Relocks on every path, including after a failed unlock or erase.
    VEMOMTDLockPartition(dev);
    return result;
}
