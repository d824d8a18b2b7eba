// Backup of the current partitions, the write with erase and byte-for-byte
// verification, and the rollback from the backup.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "durable.h"
#include "flash_stages.h"
#include "owner/owner.h"
#include "run_record.h"
#include "run_state.h"
#include "updater.h"

using owner::UniqueFd;

namespace {

void WriteProgress(const UPDTRun &run)
{
    if (run.gBytesToProcess == 0) return;
    UPDTSetProgress('P', static_cast<int>(60 + run.gBytesProcessed * 40 / run.gBytesToProcess));
}

// Read up to n bytes, as one read(2); errno tells a failure from the end.
ssize_t ReadChunk(int fd, unsigned char *buf, size_t n)
{
    errno = 0;
    return ::read(fd, buf, n);
}

// Opens a file for a copy or a verification, logging a failure the way both do.
bool OpenLogged(const UniqueFd &fd, const char *func, const char *path)
{
    if (fd) return true;
    const int e = errno;
    UPDT_LOG_SRC_AS(func, "open [%s] error: (%d) %s.", path, e, strerror(e));
    return false;
}

// A source that ended before or after the expected length is only logged:
// the verification that follows decides.
void LogLengthMismatch(const char *func, const char *src, uint64_t done, uint64_t length)
{
    if (done == length) return;
    const int e = errno;
    UPDT_LOG_SRC_AS(func, "read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.", src,
                    static_cast<unsigned long long>(done), static_cast<unsigned long long>(length), e, strerror(e));
}

// How a copy or a verification reads its source and counts its bytes.
struct Pass {
    // Stop at the expected length (for sources longer than the data, such as
    // a whole-partition backup); otherwise the source is read to its end and
    // a length that differs is only logged.
    bool limit = false;
    // The run whose write-phase progress counts the bytes; none: not counted.
    UPDTRun *progress = nullptr;
};

// The next chunk of a copy or a verification: up to chunk bytes, or only up
// to the expected length with `limit`. Returns the count, 0 at the end, -1
// (logged) on a read error.
ssize_t ReadNextChunk(const char *func, const UniqueFd &in, const char *src, unsigned char *buf, int chunk, bool limit,
                      uint64_t length, uint64_t done)
{
    size_t want = static_cast<size_t>(chunk);
    if (limit && length - done < want) want = static_cast<size_t>(length - done);
    if (want == 0) return 0;
    const ssize_t n = ReadChunk(in.get(), buf, want);
    if (n < 0 || (n > 0 && errno > 0)) {
        const int e = errno;
        UPDT_LOG_SRC_AS(func, "read file [%s] error: (%d) %s.", src, e, strerror(e));
        return -1;
    }
    return n;
}

void CountBytes(const Pass &pass, ssize_t n)
{
    if (pass.progress == nullptr) return;
    pass.progress->gBytesProcessed += static_cast<uint64_t>(n);
    WriteProgress(*pass.progress);
}

// Sources are package images or backup copies: regular files that are
// never followed through a link put in their place.
constexpr int kSourceFlags = O_RDONLY | O_NOFOLLOW;

int Copy(const char *func, const char *src, const char *dst, uint64_t length, int chunk, const Pass &pass)
{
    UniqueFd in(::open(src, kSourceFlags | O_CLOEXEC));
    if (!OpenLogged(in, func, src)) return -1;
    UniqueFd out(::open(dst, O_WRONLY | O_CLOEXEC));
    if (!OpenLogged(out, func, dst)) return -1;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[static_cast<size_t>(chunk)]);
    if (!buf) {
        const int e = errno;
        UPDT_LOG_SRC_AS(func, "malloc [%d] fail: (%d) %s.", chunk, e, strerror(e));
        return -1;
    }
    uint64_t done = 0;
    for (;;) {
        const ssize_t n = ReadNextChunk(func, in, src, buf.get(), chunk, pass.limit, length, done);
        if (n < 0) return -1;
        if (n == 0) break;
        const ssize_t w = ::write(out.get(), buf.get(), static_cast<size_t>(n));
        if (w != n) {
            const int e = errno;
            UPDT_LOG_SRC_AS(func, "write file [%s] error: (%d) %s.", dst, e, strerror(e));
            return -1;
        }
        done += static_cast<uint64_t>(n);
        CountBytes(pass, n);
    }
    LogLengthMismatch(func, src, done, length);
    return 0;
}

int Verify(const char *func, const char *src, const char *dst, uint64_t length, int chunk, const Pass &pass)
{
    UniqueFd a(::open(src, kSourceFlags | O_CLOEXEC));
    if (!OpenLogged(a, func, src)) return -1;
    UniqueFd b(::open(dst, O_RDONLY | O_CLOEXEC));
    if (!OpenLogged(b, func, dst)) return -1;
    std::unique_ptr<unsigned char[]> bufA(new (std::nothrow) unsigned char[static_cast<size_t>(chunk)]);
    std::unique_ptr<unsigned char[]> bufB(new (std::nothrow) unsigned char[static_cast<size_t>(chunk)]);
    if (!bufA || !bufB) {
        const int e = errno;
        UPDT_LOG_SRC_AS(func, "malloc [%d] fail: (%d) %s.", chunk, e, strerror(e));
        return -1;
    }
    uint64_t done = 0;
    for (;;) {
        const ssize_t n = ReadNextChunk(func, a, src, bufA.get(), chunk, pass.limit, length, done);
        if (n < 0) return -1;
        if (n == 0) break;
        // The device may hand its bytes over in pieces.
        ssize_t got = 0;
        while (got < n) {
            const ssize_t m = ReadChunk(b.get(), bufB.get() + got, static_cast<size_t>(n - got));
            if (m <= 0) break;
            got += m;
        }
        if (got != n) {
            const int e = errno;
            UPDT_LOG_SRC_AS(func, "read file [%s] error: (%d) %s.", dst, e, strerror(e));
            return -1;
        }
        if (std::memcmp(bufA.get(), bufB.get(), static_cast<size_t>(n)) != 0) {
            UPDT_LOG_SRC_AS(func, "compare file [%s] vs [%s] error at offset 0x%llX", src, dst,
                            static_cast<unsigned long long>(done));
            return -1;
        }
        done += static_cast<uint64_t>(n);
        CountBytes(pass, n);
    }
    LogLengthMismatch(func, src, done, length);
    // A source that ended early leaves the partition short: that is not the data asked for.
    return pass.limit && done != length ? -1 : 0;
}

// dd through an argument vector: the partition name and the working
// directory travel as single arguments and never meet a shell. The log shows
// the command as the appliance's engineers know it.
int RunDd(const std::string &from, const std::string &to, const char *bs, const char *func, int line, bool asCommand,
          uint64_t blocks = 0)
{
    // A count limits a copy from a whole-partition backup to the data that
    // fits the partition's new size.
    const std::string countArg = blocks > 0 ? "count=" + std::to_string(blocks) : "";
    std::string shown = "/bin/dd if=\"" + from + "\" of=\"" + to + "\" bs=" + bs;
    if (!countArg.empty()) shown += " " + countArg;
    // The caller's function and line, as the shell command's line would carry them.
    if (asCommand) {
        UPDT_LOG_AT(func, line, "command=[%s]", shown.c_str());
    } else {
        UPDT_LOG_TEXT("szCmd=[%s]", shown.c_str());
    }
    const std::string ifArg = "if=" + from;
    const std::string ofArg = "of=" + to;
    const std::string bsArg = std::string("bs=") + bs;
    const char *const argv[] = {"/bin/dd", ifArg.c_str(), ofArg.c_str(), bsArg.c_str(),
                                countArg.empty() ? nullptr : countArg.c_str(), nullptr};
    return UPDTExecuteArgvAs(func, line, shown.c_str(), argv);
}

void FillFisEntry(FIS_ENTRY_INFO &info, const char *name, uint32_t start, uint32_t size, uint32_t dataLength)
{
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.name, sizeof info.name, "%.15s", name);
    info.flashAddress = start;
    info.length = size;
    info.dataLength = dataLength;
}

}  // namespace

std::string UPDTEntryName(const unsigned char *entry)
{
    return std::string(reinterpret_cast<const char *>(entry), strnlen(reinterpret_cast<const char *>(entry), FIS_NAME_SIZE));
}

int UPDTDdPartition(const std::string &from, const std::string &to, const char *bs, const char *func, int line,
                    bool asCommand, uint64_t blocks)
{
    return RunDd(from, to, bs, func, line, asCommand, blocks);
}

std::string UPDTWorkPath(const UPDTRun &run, const std::string &name)
{
    return std::string(run.gszWorkDir) + "/" + name;
}

std::string UPDTBackupFile(const UPDTRun &run, const char *partition)
{
    return UPDTWorkPath(run, UPDT_BACKUP_DIR) + "/mtd_" + partition;
}

int UPDTVerifyCopy(const char *func, const std::string &src, const char *dev, uint64_t length)
{
    Pass pass;
    pass.limit = true;
    return Verify(func, src.c_str(), dev, length, 8192, pass);
}

namespace {

constexpr const char kSavedDirectory[] = ".directory";

// The directory the backup was taken from, saved beside the copies once they
// are all complete and durable: it marks the backup as whole, and lets a run
// that follows an interrupted one (power cut) plan from the flash as it was
// before any partition was touched.
bool SaveDirectory(const UPDTRun &run, const unsigned char *pEntries, int count)
{
    const std::string dir = UPDTWorkPath(run, UPDT_BACKUP_DIR);
    for (int k = 0; k < count; ++k) {
        if (!UPDTSyncFile(UPDTBackupFile(run, UPDTEntryName(pEntries + k * FIS_ENTRY_SIZE).c_str()))) return false;
    }
    return UPDTSyncDirectory(dir) && UPDTSyncDirectory(run.gszWorkDir) &&
           UPDTWriteFileDurably(dir + "/" + kSavedDirectory, pEntries, static_cast<size_t>(count) * FIS_ENTRY_SIZE);
}

// The backup copy a row's data comes from when the package has no image for
// it: named after the directory entry of its partition, as the backup wrote it.
std::string RowBackupPath(const UPDTRun &run, const PATCHINFO &row, const unsigned char *pEntries, int count)
{
    const int i = GetIdxByName(row.szPartition, pEntries, count);
    return UPDTBackupFile(run, i < 0 ? row.szPartition : UPDTEntryName(pEntries + i * FIS_ENTRY_SIZE).c_str());
}

}  // namespace

int UPDTBackupOldPartition(UPDTRun &run, const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    const std::string dir = UPDTWorkPath(run, UPDT_BACKUP_DIR);
    // One shell command for the firmware, two programs here: a failure of
    // either is reported as that command's.
    const std::string shown = "/bin/rm -rf " + dir + "; /bin/mkdir -p " + dir;
    UPDT_LOG_TEXT("szCmd=[%s]", shown.c_str());
    const char *const rm[] = {"/bin/rm", "-rf", dir.c_str(), nullptr};
    const char *const mkdir[] = {"/bin/mkdir", "-p", dir.c_str(), nullptr};
    if (UPDTExecuteArgvAs(__func__, __LINE__, shown.c_str(), rm) != 0 ||
        UPDTExecuteArgvAs(__func__, __LINE__, shown.c_str(), mkdir) != 0) {
        return -1;
    }
    UPDTRecordNewBackup(run);

    for (int k = 0; k < count; ++k) {
        const std::string name = UPDTEntryName(pEntries + k * FIS_ENTRY_SIZE);
        // Only partitions of the layout have a device; a name from the flash
        // that is not one of them never reaches a command or a file name.
        const char *dev = SzUPDTGetDeviceByName(run, name.c_str());
        if (dev == nullptr) {
            UPDT_LOG("fail to get device path");
            return -1;
        }
        if (RunDd(dev, UPDTBackupFile(run, name.c_str()), "16384", __func__, __LINE__, true) != 0) return -1;
        UPDTSetProgress('P', 30 + 5 * k);
    }
    if (!SaveDirectory(run, pEntries, count)) {
        UPDT_LOG("fail to save the flash directory with the backup, errno = %d", errno);
        return -1;
    }
    return 0;
}

int UPDTCopyFile(UPDTRun &run, const char *szSrc, const char *szDst, uint64_t length, int chunk)
{
    if (szSrc == nullptr || szDst == nullptr || length == 0 || chunk <= 0) return -1;
    Pass pass;
    pass.progress = &run;
    return Copy(__func__, szSrc, szDst, length, chunk, pass);
}

int UPDTVerifyFile(UPDTRun &run, const char *szSrc, const char *szDst, uint64_t length, int chunk)
{
    if (szSrc == nullptr || szDst == nullptr || length == 0 || chunk <= 0) return -1;
    Pass pass;
    pass.progress = &run;
    return Verify(__func__, szSrc, szDst, length, chunk, pass);
}

int UPDTDoPatch(UPDTRun &run, const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    PATCHINFO *rows = run.gPatchInfo;
    const int rowCount = run.giPartitionCount;
    if (UPDTHasNegativeBalance(rows, rowCount)) {
        UPDT_LOG("NEED RESIZE THE PARTITION");
        if (ErrUPDTAdjustPartitionSize(rows, rowCount, run.gEraseBlockSize) != 0) {
            UPDT_LOG("fail to resize");
            return -1;
        }
    }
    for (int r = 0; r < rowCount; ++r) {
        if (rows[r].needUpdate) run.gBytesToProcess += 2ull * rows[r].dataLength;
    }
    if (!UPDTRecordPlan(run, rows, rowCount)) return -1;

    uint64_t before = 0;  // bytes of the rows written before this one, both passes
    for (int r = 0; r < rowCount; ++r) {
        const PATCHINFO &row = rows[r];
        if (!row.needUpdate) {
            UPDT_LOG_FN("skip updating [%s]", row.szPartition);
            continue;
        }
        const char *dev = SzUPDTGetDeviceByName(run, row.szPartition);
        if (dev == nullptr) {
            UPDT_LOG("fail to get device path");
            return -1;
        }
        // A row the package has an image for is written from that image, and
        // only from it: an image gone since the plan is a failed write. A row
        // that only moves keeps its content, which the backup holds.
        Pass pass;
        pass.progress = &run;
        std::string source = UPDTWorkPath(run, row.szFile);
        if (!row.fromPackage) {
            if (run.gblGroupUpdate) {
                UPDT_LOG("[%s] moves and there is no backup to take its data from", row.szPartition);
                return -1;
            }
            source = RowBackupPath(run, row, pEntries, count);
            pass.limit = true;
        }
        if (!UPDTRecordRowWrite(run, r)) return -1;
        if (VEMOMTDModifyPartitionSize(dev, row.start, row.size) != 0) {
            UPDT_LOG_FN("VEMOMTDModifyPartitionSize() fail");
            return -1;
        }
        bool written = false;
        for (int a = 0; a < 3 && !written; ++a) {
            run.gBytesProcessed = before;
            WriteProgress(run);
            if (VEMOMTDUnlockPartition(dev) != 0) {
                UPDT_LOG_FN("unlock [%s] fail", dev);
                continue;
            }
            UPDT_LOG_SRC("Try to Erase MTD Partition(%s), [%d/%d]...", dev, a, 3);
            if (VEMOMTDErasePartition(dev) != 0) {
                UPDT_LOG_FN("VEMOMTDErasePartition() fail");
                continue;
            }
            UPDT_LOG_SRC("Try to Write MTD Partition(%s), [%d/%d]...", dev, a, 3);
            // The copy and the verification log as the two functions the
            // appliance's engineers know them by.
            if (row.dataLength == 0 || Copy("UPDTCopyFile", source.c_str(), dev, row.dataLength, 16384, pass) != 0) {
                continue;
            }
            UPDT_LOG_SRC("Try to Verify MTD Partition(%s), [%d/%d]...", dev, a, 3);
            if (Verify("UPDTVerifyFile", source.c_str(), dev, row.dataLength, 8192, pass) != 0) continue;
            FIS_ENTRY_INFO info;
            FillFisEntry(info, row.szPartition, row.start, row.size, row.dataLength);
            if (VEMOMTDModifyFISEntry(run.gszDevMtdPartition, &info) != 0) {
                UPDT_LOG_FN("VEMOMTDModifyFISEntry() fail");
                return -1;
            }
            UPDT_LOG_FN("Finish updating [%s]", row.szPartition);
            written = true;
        }
        if (!written) {
            UPDT_LOG_SRC("Try to Update [%s] %d counts failed ...", dev, 3);
            return -1;
        }
        before += 2ull * row.dataLength;
    }
    return 0;
}

namespace {

// Puts one partition back as the backup holds it: its old place, then up to
// three rounds of unlock, erase, copy and verification, then its old entry.
// Its lines are the rollback's.
bool RestorePartition(const UPDTRun &run, const char *dev, const unsigned char *e)
{
    const char *func = "UPDTRollBack";
    const std::string name = UPDTEntryName(e);
    const std::string copy = UPDTBackupFile(run, name.c_str());
    if (VEMOMTDModifyPartitionSize(dev, FISGetU32(e, FIS_OFF_FLASH), FISGetU32(e, FIS_OFF_LENGTH)) != 0) {
        UPDT_LOG_FN_AS(func, "VEMOMTDModifyPartitionSize() fail");
        return false;
    }
    bool restored = false;
    for (int a = 0; a < 3 && !restored; ++a) {
        if (VEMOMTDUnlockPartition(dev) != 0) {
            UPDT_LOG_FN_AS(func, "unlock [%s] fail", dev);
            continue;
        }
        UPDT_LOG_SRC_AS(func, "VEMOMTDErasePartition(%s)...", dev);
        if (VEMOMTDErasePartition(dev) != 0) {
            UPDT_LOG_FN_AS(func, "VEMOMTDErasePartition() fail");
            continue;
        }
        restored = RunDd(copy, dev, "131072", func, __LINE__, true) == 0 &&
                   UPDTVerifyCopy(func, copy, dev, FISGetU32(e, FIS_OFF_LENGTH)) == 0;
    }
    if (!restored) return false;
    FIS_ENTRY_INFO info;
    FillFisEntry(info, name.c_str(), FISGetU32(e, FIS_OFF_FLASH), FISGetU32(e, FIS_OFF_LENGTH),
                 FISGetU32(e, FIS_OFF_DATA_LENGTH));
    if (VEMOMTDModifyFISEntry(run.gszDevMtdPartition, &info) != 0) {
        UPDT_LOG_FN_AS(func, "VEMOMTDModifyFISEntry() fail");
        return false;
    }
    return true;
}

}  // namespace

int UPDTRollBack(UPDTRun &run, const unsigned char *pEntries, int count)
{
    if (pEntries == nullptr || count <= 0) {
        UPDT_LOG("parameter error ");
        return -1;
    }
    // A partition that cannot be restored does not stop the others: every
    // one put back is one the box can still boot from.
    // Unrecorded, a power cut during the restore would leave a next run to
    // take a damaged partition for one the interrupted run never touched.
    int result = UPDTRecordRollBack(run, false) ? 0 : -1;
    for (int r = 0; r < run.giPartitionCount; ++r) {
        const PATCHINFO &row = run.gPatchInfo[r];
        if (!row.needUpdate) {
            UPDT_LOG_FN("skip recoverying [%s]", row.szPartition);
            continue;
        }
        const int i = GetIdxByName(row.szPartition, pEntries, count);
        if (i < 0) {
            UPDT_LOG("get idx of partition %d [%s] fail", r, row.szPartition);
            result = -1;
            continue;
        }
        const char *dev = SzUPDTGetDeviceByName(run, row.szPartition);
        if (dev == nullptr) {
            UPDT_LOG("fail to get device path");
            result = -1;
            continue;
        }
        if (!RestorePartition(run, dev, pEntries + i * FIS_ENTRY_SIZE)) {
            UPDT_LOG_SRC("FAILED TO RESTORE [%s] (%s) FROM THE BACKUP: it holds neither its old nor its new data!!",
                           row.szPartition, dev);
            result = -1;
        }
    }
    return result;
}
