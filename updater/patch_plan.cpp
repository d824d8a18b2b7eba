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

#include "flash.h"
#include "slib/err.h"
#include "updater.h"

PATCHINFO gPatchInfo[UPDT_MAX_PARTITIONS + 1];
DEVICEINFO gDeviceInfo[UPDT_MAX_PARTITIONS + 1];
uint32_t gEraseBlockSize;

namespace {

struct LayoutRow {
    const char *partition;
    const char *device;
    const char *file;
};

const LayoutRow kJuniorLayout[] = {
    {"RedBoot", "/dev/mtd0", "RedBoot.msys"},
    {"zImage", "/dev/mtd1", "zImage"},
    {"rd.gz", "/dev/mtd2", "rd.bin"},
    {"vendor", "/dev/mtd3", "vendor"},
    {"RedBoot Config", "/dev/mtd4", "RedBoot Config"},
    {"FIS Directory", "/dev/mtd5", "FIS Directory"},
};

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

const char *const kFixedPartitions[] = {"vemocfg", "vendor", "RedBoot Config", "FIS Directory"};

// The directory name of an entry: 16 bytes, NUL-padded, maybe without a NUL.
void EntryName(const unsigned char *entry, char (&name)[FIS_NAME_SIZE + 1])
{
    std::memcpy(name, entry, FIS_NAME_SIZE);
    name[FIS_NAME_SIZE] = '\0';
}

// The junior flash of "kestrane_powerpc_r55x+_1hd" as its build 284 should
// have left it: six entries, everything else zero.
struct RecoveryEntry {
    const char *name;
    uint32_t flash, mem, length, entry, dataLength;
};
const RecoveryEntry kRecoveryDirectory[] = {
    {"RedBoot", 0xFFF00000, 0xFFF00000, 0x40000, 0, 0x3A448},
    {"zImage", 0xFFE00000, 0xFFE00000, 0xD0000, 0, 0xC5EDA},
    {"rd.gz", 0xFFF40000, 0xFFF40000, 0xB0000, 0, 0xAEE2C},
    {"vendor", 0xFFED0000, 0xFFED0000, 0x10000, 0, 0x10000},
    {"RedBoot Config", 0xFFEE0000, 0xFFEE0000, 0x10000, 0, 0x10000},
    {"FIS Directory", 0xFFFF0000, 0xFFFF0000, 0x10000, 0, 0x600},
};

}  // namespace

void UPDTSelectLayout(int junior)
{
    std::memset(gPatchInfo, 0, sizeof gPatchInfo);
    std::memset(gDeviceInfo, 0, sizeof gDeviceInfo);
    const LayoutRow *rows = junior ? kJuniorLayout : kStandardLayout;
    const size_t count = junior ? std::size(kJuniorLayout) : std::size(kStandardLayout);
    for (size_t i = 0; i < count; ++i) {
        gPatchInfo[i].szPartition = rows[i].partition;
        gPatchInfo[i].szFile = rows[i].file;
        gDeviceInfo[i].szPartition = rows[i].partition;
        gDeviceInfo[i].szDevice = rows[i].device;
    }
}

const char *SzUPDTGetDeviceByName(const char *szName)
{
    if (szName == nullptr) {
        UPDT_LOG("parameter error");
        return nullptr;
    }
    for (const DEVICEINFO *d = gDeviceInfo; d->szPartition != nullptr; ++d) {
        if (strcasecmp(d->szPartition, szName) == 0) return d->szDevice;
    }
    UPDT_LOG("unknown partition name [%s]", szName);
    return nullptr;
}

int GetIdxByName(const char *szName, const unsigned char *pEntries, int count)
{
    if (szName == nullptr || pEntries == nullptr) {
        UPDT_LOG("parameter error");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        char name[FIS_NAME_SIZE + 1];
        EntryName(pEntries + i * FIS_ENTRY_SIZE, name);
        if (strcasecmp(name, szName) == 0) return i;
    }
    UPDT_LOG("unknown partition name [%s]", szName);
    return -1;
}

uint64_t UPDTBlocksNeeded(uint64_t length)
{
    return gEraseBlockSize == 0 ? 0 : (length + gEraseBlockSize - 1) / gEraseBlockSize;
}

int UPDTFillPatchRow(PATCHINFO *row, const unsigned char *entry, int wholeFlash)
{
    const char *szFunc = wholeFlash ? "UPDTMSysInitPatchInfo" : "UPDTInitPatchInfo";
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", gszWorkDir, row->szFile);
    // The package comes from outside: an image is a regular file of its own
    // directory, never a link to something else on the box.
    struct stat st {};
    uint64_t blocks;
    if (lstat(path, &st) != 0) {
        syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", szFunc, __LINE__, row->szFile);
        row->dataLength = FISGetU32(entry, FIS_OFF_DATA_LENGTH);
        row->needUpdate = 0;
        row->fromPackage = 0;
        blocks = UPDTBlocksNeeded(row->dataLength);
    } else if (!S_ISREG(st.st_mode)) {
        syslog(LOG_ERR, "%s(%d): file [%s] of the patch package is not a regular file", szFunc, __LINE__,
               row->szFile);
        return -1;
    } else if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        // A partition length is a 32-bit word: such an image fits no partition.
        syslog(LOG_ERR, "%s(%d): file [%s] of the patch package is too large (%llu bytes)", szFunc, __LINE__,
               row->szFile, static_cast<unsigned long long>(st.st_size));
        return -1;
    } else {
        row->dataLength = static_cast<uint32_t>(st.st_size);
        row->needUpdate = 1;
        row->fromPackage = 1;
        blocks = UPDTBlocksNeeded(static_cast<uint64_t>(st.st_size));
    }
    row->start = FISGetU32(entry, FIS_OFF_FLASH);
    row->size = FISGetU32(entry, FIS_OFF_LENGTH);
    row->delta = 0;
    row->balance = static_cast<int>(row->size / gEraseBlockSize) - static_cast<int>(blocks);
    if (wholeFlash) {
        syslog(LOG_ERR,
               "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] "
               "balance[%d] fneedupdate[%d]",
               row->szPartition, row->szFile, row->start, row->size, row->dataLength, static_cast<int>(blocks),
               row->balance, row->needUpdate);
    } else {
        syslog(LOG_ERR,
               "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08X] nblock[%d] balance[%d] "
               "fneedupdate[%d]",
               row->szPartition, row->szFile, row->start, row->size, row->dataLength, static_cast<int>(blocks),
               row->balance, row->needUpdate);
    }
    return static_cast<int>(blocks);
}

int UPDTInitPatchInfo(const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    VEMO_MTD_INFO info{};
    const char *fisDevice = SzUPDTGetDeviceByName("FIS Directory");
    if (fisDevice == nullptr || VEMOMTDGetDeviceInfo(fisDevice, &info, sizeof info) != 0) {
        UPDT_LOG("fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        UPDT_LOG("gEraseBlockSize == 0");
        return -1;
    }

    uint32_t fisAddr = 0, fisSize = 0, zImageAddr = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char *e = pEntries + i * FIS_ENTRY_SIZE;
        char name[FIS_NAME_SIZE + 1];
        EntryName(e, name);
        if (strcasecmp(name, "FIS Directory") == 0) {
            fisAddr = FISGetU32(e, FIS_OFF_FLASH);
            fisSize = FISGetU32(e, FIS_OFF_LENGTH);
        } else if (strcasecmp(name, "zImage") == 0) {
            zImageAddr = FISGetU32(e, FIS_OFF_FLASH);
        }
    }
    if (!(zImageAddr < fisAddr) || fisSize == 0) {
        UPDT_LOG("ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", static_cast<unsigned long>(fisAddr),
                 static_cast<unsigned long>(zImageAddr), static_cast<unsigned long>(fisSize));
        UPDT_LOG("flashsize == 0");
        return -1;
    }
    const uint32_t span = fisAddr - zImageAddr + fisSize;
    if (span == 0) {
        UPDT_LOG("flashsize == 0");
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", span, gEraseBlockSize);

    long long total = 0;
    for (int r = 0; r < giPartitionCount; ++r) {
        PATCHINFO *row = &gPatchInfo[r];
        const int i = GetIdxByName(row->szPartition, pEntries, count);
        if (i < 0) {
            UPDT_LOG("get idx of partition %d [%s] fail", r, row->szPartition);
            return -1;
        }
        const int blocks = UPDTFillPatchRow(row, pEntries + i * FIS_ENTRY_SIZE, 0);
        if (blocks < 0) return -1;
        total += blocks;
    }
    if (total > static_cast<long long>(span / gEraseBlockSize)) {
        UPDT_LOG("the binary size exceeds flash size limit(total = %d)", static_cast<int>(total));
        return -1;
    }
    return UPDTCheckPatchPlan(gPatchInfo, giPartitionCount, pEntries, count);
}

int UPDTIsFixedPartition(const char *szName)
{
    if (szName == nullptr) return 0;
    for (const char *fixed : kFixedPartitions) {
        if (strcasecmp(fixed, szName) == 0) return 1;
    }
    return 0;
}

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
bool AdjustRows(PATCHINFO *pRows, int count, bool log)
{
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
        if (pRows[donor].balance <= 0) {
            if (log) syslog(LOG_ERR, "%s(%d): negative balance", "ErrUPDTAdjustPartitionSize", __LINE__);
            return false;
        }
        pRows[donor].balance -= 1;
        pRows[donor].delta -= 1;
        pRows[n].balance += 1;
        pRows[n].delta += 1;
    }
    int shift = 0;
    for (int i = 0; i < count && pRows[i].szPartition != nullptr; ++i) {
        PATCHINFO &row = pRows[i];
        if (UPDTIsFixedPartition(row.szPartition)) continue;
        if (shift == 0 && row.delta == 0) continue;
        row.start += static_cast<uint32_t>(shift) * gEraseBlockSize;
        row.size += static_cast<uint32_t>(row.delta) * gEraseBlockSize;
        row.needUpdate = 1;
        shift += row.delta;
    }
    return true;
}

struct Extent {
    uint64_t start, end;
    bool Overlaps(const Extent &o) const { return start < o.end && o.start < end; }
};

Extent RowExtent(const PATCHINFO &row)
{
    return {row.start, uint64_t{row.start} + row.size};
}

}  // namespace

int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count)
{
    return AdjustRows(pRows, count, true) ? 0 : -1;
}

int UPDTCheckPatchPlan(const PATCHINFO *pRows, int count, const unsigned char *pEntries, int entryCount)
{
    if (pRows == nullptr || pEntries == nullptr || count <= 0 || count > UPDT_MAX_PARTITIONS || entryCount <= 0) {
        UPDT_LOG("parameter error");
        return -1;
    }
    // The rows as the write will find them: the adjustment changes nothing
    // else, so running it here on a copy tells where every partition ends up.
    PATCHINFO rows[UPDT_MAX_PARTITIONS + 1] = {};
    std::copy(pRows, pRows + count, rows);
    if (UPDTHasNegativeBalance(rows, count) && !AdjustRows(rows, count, false)) return 0;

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
        if (row.needUpdate && row.dataLength > row.size) {
            UPDT_LOG("the plan leaves [%s] 0x%X bytes for 0x%X bytes of data", row.szPartition, row.size,
                     row.dataLength);
            return -1;
        }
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

int RecoverFISDirTable_R55XPlus_V284(void)
{
    const char *dev = gszDevMtdPartition;
    int result = -1;
    if (VEMOMTDUnlockPartition(dev) != 0) {
        UPDT_LOG_SRCFN("VEMOMTDUnlockPartition(%s) fail", dev);
    } else if (VEMOMTDErasePartition(dev) != 0) {
        UPDT_LOG_SRCFN("VEMOMTDErasePartition(%s) fail", dev);
    } else {
        const int fd = open(dev, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            UPDT_LOG_SRCFN("open(%s) fail", dev);
            SLIBErrSetCode(SLIB_ERR_OPEN);
        } else {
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
            while (done < sizeof image) {
                const ssize_t n = write(fd, image + done, sizeof image - done);
                if (n <= 0) {
                    if (n < 0 && errno == EINTR) continue;
                    UPDT_LOG_SRCFN("write(%s) fail", dev);
                    SLIBErrSetCode(SLIB_ERR_READ);
                    break;
                }
                done += static_cast<size_t>(n);
            }
            close(fd);
            if (done == sizeof image) result = 0;
        }
    }
    VEMOMTDLockPartition(dev);
    return result;
}
