// The flash patch plan and the two flash layouts.
#include "patch_plan.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    struct stat st {};
    uint64_t blocks;
    if (stat(path, &st) != 0) {
        syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", szFunc, __LINE__, row->szFile);
        row->dataLength = FISGetU32(entry, FIS_OFF_DATA_LENGTH);
        row->needUpdate = 0;
        blocks = UPDTBlocksNeeded(row->dataLength);
    } else {
        row->dataLength = static_cast<uint32_t>(st.st_size);
        row->needUpdate = 1;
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
        total += UPDTFillPatchRow(row, pEntries + i * FIS_ENTRY_SIZE, 0);
    }
    if (total > static_cast<long long>(span / gEraseBlockSize)) {
        UPDT_LOG("the binary size exceeds flash size limit(total = %d)", static_cast<int>(total));
        return -1;
    }
    return 0;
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

int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count)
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
            UPDT_LOG("negative balance");
            return -1;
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
