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

#include "flash.h"
#include "migration.h"
#include "run_record.h"
#include "unique_fd.h"
#include "updater.h"

namespace {

constexpr uint32_t kUnitSize = 16384;
constexpr uint32_t kUnits = 967;
constexpr int kParts = 8;

std::string Device(int i)
{
    return "/dev/mtd" + std::to_string(i);
}

std::string WorkPath(const std::string &name)
{
    return std::string(gszWorkDir) + "/" + name;
}

uint32_t UnitsOf(uint32_t bytes)
{
    return (bytes + kUnitSize - 1) / kUnitSize;
}

}  // namespace

int UPDTMSysGetPartitionInfo(unsigned char *pEntries)
{
    UniqueFd dev(::open("/dev/mtd0", O_RDWR | O_CLOEXEC));
    if (dev.get() < 0) {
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
        std::snprintf(reinterpret_cast<char *>(e), FIS_NAME_SIZE, "%s", gPatchInfo[i].szPartition);
        FISPutU32(e, FIS_OFF_FLASH, address);
        FISPutU32(e, FIS_OFF_LENGTH, table[2 * i]);
        FISPutU32(e, FIS_OFF_DATA_LENGTH, table[2 * i + 1]);
        address += table[2 * i];
    }
    return kParts;
}

int UPDTMSysInitPatchInfo(const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    gEraseBlockSize = kUnitSize;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", kUnits, kUnitSize);
    long long total = 0;
    for (int r = 0; r < giPartitionCount && r < count; ++r) {
        const int blocks = UPDTFillPatchRow(&gPatchInfo[r], pEntries + r * FIS_ENTRY_SIZE, 1);
        if (blocks < 0) return -1;
        total += blocks;
    }
    if (total > kUnits) {
        UPDT_LOG("the binary size exceeds flash size limit(total = %d blocks)", static_cast<int>(total));
        return -1;
    }
    return UPDTCheckPatchPlan(gPatchInfo, giPartitionCount, pEntries, count);
}

int UPDTMSysFormat(const uint32_t *pUnits, int count)
{
    if (pUnits == nullptr || count != kParts) {
        UPDT_LOG("parameter error");
        return -1;
    }
    UniqueFd dev(::open("/dev/mtd0", O_RDWR | O_CLOEXEC));
    if (dev.get() < 0) {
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
    syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %d counts failed ...", UPDT_SRC, __LINE__, func, dev.c_str(), 3);
    return false;
}

// Bytes of a file, or 0 when it cannot be measured (the copy then fails).
uint64_t FileLength(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int UPDTMSysDoPatch(const unsigned char *pEntries, int count, int *pRepartitioned)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    const bool repartition = UPDTHasNegativeBalance(gPatchInfo, giPartitionCount) != 0;
    if (repartition) {
        UPDT_LOG("NEED RE-PARTITION!!");
        if (gblGroupUpdate) {
            for (int r = 0; r < giPartitionCount; ++r) {
                if (access(WorkPath(gPatchInfo[r].szFile).c_str(), F_OK) != 0) {
                    UPDT_LOG("failed to update. [%s] does not exist", gPatchInfo[r].szFile);
                    return -1;
                }
            }
        }
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, giPartitionCount) != 0) {
            UPDT_LOG("fail to resize");
            return -1;
        }
    }
    if (!UPDTRecordPlan(gPatchInfo, giPartitionCount)) return -1;
    if (repartition) {
        uint32_t units[kParts] = {};
        for (int r = 0; r < kParts; ++r) units[r] = UnitsOf(gPatchInfo[r].size);
        if (!UPDTRecordFormat() || UPDTMSysFormat(units, kParts) != 0) {
            UPDT_LOG("fail to resize");
            return -1;
        }
        *pRepartitioned = 1;
    }
    for (int i = 0; i < giPartitionCount && i < count; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (*pRepartitioned == 0 && !row.needUpdate) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, row.szPartition);
            continue;
        }
        // The package's image when the plan found one (an image gone since is
        // a failed write); otherwise the old data from the backup, which fits
        // a partition that gave units away.
        std::string source = WorkPath(row.szFile);
        uint64_t blocks = 0;
        uint64_t length = row.dataLength;
        if (!row.fromPackage) {
            if (gblGroupUpdate) {
                UPDT_LOG("failed to update. [%s] does not exist", row.szFile);
                return -1;
            }
            source = UPDTBackupFile(UPDTEntryName(pEntries + i * FIS_ENTRY_SIZE).c_str());
            blocks = UnitsOf(row.dataLength);
            length = std::min<uint64_t>(uint64_t{blocks} * kUnitSize, FileLength(source));
        }
        if (!UPDTRecordRowWrite(i) || !CopyAndVerify(source, i, blocks, length, __func__, false)) return -1;
        UPDTSetProgress('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, row.szPartition);
    }
    return 0;
}

int UPDTMSysRollBack(const unsigned char *pEntries, int count, int repartitioned)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    // Unrecorded, a power cut during the restore would leave a next run to
    // take a damaged partition for one the interrupted run never touched.
    int result = UPDTRecordRollBack(true) ? 0 : -1;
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
        const std::string copy = UPDTBackupFile(UPDTEntryName(pEntries + i * FIS_ENTRY_SIZE).c_str());
        if (!CopyAndVerify(copy, i, 0, FISGetU32(pEntries + i * FIS_ENTRY_SIZE, FIS_OFF_LENGTH), __func__, true)) {
            UPDT_LOG_SRCFN("FAILED TO RESTORE [%s] (%s) FROM THE BACKUP: it holds neither its old nor its new data!!",
                           gPatchInfo[i].szPartition, Device(i).c_str());
            result = -1;
            continue;
        }
        UPDTSetProgress('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, gPatchInfo[i].szPartition);
    }
    return result;
}

int UPDTMSysUpdate(char *pcStage)
{
    unsigned char entries[kParts * FIS_ENTRY_SIZE] = {};
    int repartitioned = 0;
    int result = UPDT_OK;
    *pcStage = 'P';
    UPDTSetProgress('P', 0);
    if (UPDTMSysGetPartitionInfo(entries) < 0) return UPDT_ERR_READ_FIS;
    UPDTRecordLayout("msys");
    std::unique_ptr<unsigned char[]> saved;
    int savedCount = 0;
    const bool resuming = !gblGroupUpdate && UPDTLoadInterruptedBackup(entries, kParts, saved, savedCount) == 1 &&
                          savedCount == kParts;
    if (resuming) {
        UPDT_LOG("an interrupted update left a complete backup: planning from the table it recorded");
        std::memcpy(entries, saved.get(), sizeof entries);
    }
    syslog(LOG_ERR, "number of partitions = [%d]", kParts);
    for (int i = 0; i < kParts; ++i) {
        const unsigned char *e = entries + i * FIS_ENTRY_SIZE;
        syslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", UPDTEntryName(e).c_str(),
               static_cast<unsigned long>(FISGetU32(e, FIS_OFF_FLASH)),
               static_cast<unsigned long>(FISGetU32(e, FIS_OFF_LENGTH)),
               static_cast<unsigned long>(FISGetU32(e, FIS_OFF_DATA_LENGTH)));
    }
    UPDTSetProgress('P', 10);
    if (UPDTMSysInitPatchInfo(entries, kParts) != 0) {
        UPDT_LOG("fail to initialize patch info ");
        return UPDT_ERR_PATCH_PLAN;
    }
    UPDTSetProgress('P', 20);
    if (!gblGroupUpdate && !resuming && UPDTBackupOldPartition(entries, kParts) != 0) {
        UPDT_LOG("fail to backup old patch info ");
        return UPDT_ERR_BACKUP;
    }
    UPDTSetProgress('P', 60);
    if (UPDTMSysDoPatch(entries, kParts, &repartitioned) != 0) {
        UPDT_LOG("fail to patch new binaries!!");
        result = UPDT_ERR_WRITE;
    } else {
        UPDT_LOG("Turn on the reinstall library flag...!!");
        UPDTSetProgress('P', 100);
        *pcStage = 'C';
        UPDTSetProgress('C', 0);
        if (!gblGroupUpdate && UPDTUpdateConfig() == -1) result = UPDT_ERR_CONFIG;
    }
    if (result == UPDT_OK) {
        UPDTSetProgress('C', 100);
        *pcStage = 'R';
        UPDTSetProgress('R', 0);
        syslog(LOG_ERR, "%s", "Congratulation!! The update has been completed!!");
        UPDTLogWrite("Congratulation!! The update has been completed!!");
    } else if (!gblGroupUpdate) {
        if (UPDTMSysRollBack(entries, kParts, repartitioned) != 0) {
            syslog(LOG_ERR, "%s: UPDTRollBack() fail", "UPDTMSysUpdate");
        }
        UPDT_LOG("Turn on the reinstall library flag...!!");
    }

    const std::string tgz = WorkPath("hda1.tgz");
    if (access(tgz.c_str(), F_OK) == 0) {
        const std::string target = std::string(gszVolume) + "/VemoUpgrade.tar.gz";
        const char *const argv[] = {"/bin/mv", "-f", tgz.c_str(), target.c_str(), nullptr};
        const std::string shown = "/bin/mv -f " + tgz + " " + target;
        if (UPDTExecuteArgvAs(__func__, __LINE__, shown.c_str(), argv) != 0) {
            UPDT_LOG("mv %s to %s/%s fail.", tgz.c_str(), gszVolume, "VemoUpgrade.tar.gz");
        }
    }
    const std::string backup = WorkPath(UPDT_BACKUP_DIR);
    const std::string shown = "/bin/rm -rf " + backup;
    syslog(LOG_ERR, "szCmd=[%s]", shown.c_str());
    const char *const rm[] = {"/bin/rm", "-rf", backup.c_str(), nullptr};
    UPDTExecuteArgvAs(__func__, __LINE__, shown.c_str(), rm);
    return result;
}
