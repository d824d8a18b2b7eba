// The record of a run beside its backup, and the proof a later run asks of
// a backup it finds before trusting it.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "durable.h"
#include "flash_stages.h"
#include "owner/owner.h"
#include "run_record.h"
#include "run_state.h"
#include "updater.h"

namespace {

// Name of the run record inside the backup directory; it sits beside the partition copies and the
// saved ".directory".
constexpr const char kRecordFile[] = ".run";
constexpr const char kRecordHeader[] = "updater-run 1";
// Largest record file read back; a larger file is treated as no record at all.
constexpr off_t kRecordMaxSize = 64 * 1024;
// Cap on the entries read from the saved ".directory": at most 64 * FIS_ENTRY_SIZE bytes are
// accepted.
constexpr int kMaxEntries = 64;

using RecordedPlan = UPDTRecordedPlan;
using Record = UPDTRunRecord;

std::string BackupDir(const UPDTRun &run)
{
    return UPDTWorkPath(run, UPDT_BACKUP_DIR);
}

// Numbers after the layout line are written in hex, row indexes included, so row 10 at start
// 0x40000 reads "row a 40000 …"; Parse reads them back with std::hex. Per plan, all rows come
// first, then "format", then one "write" line per written row.
std::string Serialize(const Record &record)
{
    std::ostringstream out;
    out << kRecordHeader << "\nlayout " << record.layout << "\n" << std::hex;
    for (const RecordedPlan &plan : record.plans) {
        out << "plan\n";
        for (size_t r = 0; r < plan.rows.size(); ++r) {
            const PATCHINFO &row = plan.rows[r];
            out << "row " << r << " " << row.start << " " << row.size << " " << row.dataLength << " "
                << row.needUpdate << "\n";
        }
        if (plan.formatted) out << "format\n";
        for (size_t r = 0; r < plan.written.size(); ++r) {
            if (plan.written[r]) out << "write " << r << "\n";
        }
    }
    return out.str();
}

// The whole record is rewritten at every step, never appended, so the file always holds one
// complete record or the previous one.
bool Save(const UPDTRun &run)
{
    const std::string text = Serialize(run.record);
    if (UPDTWriteFileDurably(BackupDir(run) + "/" + kRecordFile, text.data(), text.size())) return true;
    UPDT_LOG("fail to record the run beside the backup, errno = %d", errno);
    return false;
}

// Reads a regular file of the backup (never through a link), at most max bytes.
bool ReadBackupFile(const std::string &path, off_t max, std::string &bytes)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max) return false;
    const owner::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    // A file that shrank after lstat makes read return 0 early, so the check below rejects it
    // rather than keeping trailing NUL bytes.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done == bytes.size();
}

// Parses a record strictly: anything unexpected makes it no record at all.
bool Parse(const UPDTRun &run, const std::string &text, Record &record)
{
    // Rows are completed from run.gPatchInfo and counted against giPartitionCount, so the device's
    // layout must be selected before a record is parsed.
    const int giPartitionCount = run.giPartitionCount;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kRecordHeader) return false;
    // The layout is everything after "layout ", spaces included.
    if (!std::getline(in, line) || line.rfind("layout ", 0) != 0) return false;
    record.layout = line.substr(7);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "plan") {
            record.plans.emplace_back();
            continue;
        }
        // Every line but "plan" belongs to the latest plan; such a line before any "plan", or an
        // empty line, rejects the record.
        if (record.plans.empty()) return false;
        RecordedPlan &plan = record.plans.back();
        if (word == "row") {
            unsigned long r = 0, start = 0, size = 0, dataLength = 0;
            int needUpdate = 0;
            // The index must equal the number of rows read so far, so rows appear as 0, 1, 2… with
            // no gap or repeat, and each value must fit the 32-bit PATCHINFO field.
            if (!(words >> std::hex >> r >> start >> size >> dataLength >> needUpdate) ||
                r != plan.rows.size() || r >= static_cast<unsigned long>(giPartitionCount) || start > UINT32_MAX ||
                size > UINT32_MAX || dataLength > UINT32_MAX || (needUpdate != 0 && needUpdate != 1)) {
                return false;
            }
            // Fields not in the record, such as the partition name, come from the current layout's
            // row; balance and delta start at zero.
            PATCHINFO row = run.gPatchInfo[r];
            row.start = static_cast<uint32_t>(start);
            row.size = static_cast<uint32_t>(size);
            row.dataLength = static_cast<uint32_t>(dataLength);
            row.needUpdate = needUpdate;
            row.balance = 0;
            row.delta = 0;
            plan.rows.push_back(row);
            plan.written.push_back(false);
        } else if (word == "write") {
            unsigned long r = 0;
            // A "write" may only name a row already read in this plan.
            if (!(words >> std::hex >> r) || r >= plan.rows.size()) return false;
            plan.written[r] = true;
        } else if (word == "format") {
            plan.formatted = true;
        } else {
            return false;
        }
        // A trailing word on any line rejects the record.
        if (words >> word) return false;
    }
    for (const RecordedPlan &plan : record.plans) {
        // Each plan must have exactly one row per partition, which Prove relies on when it indexes
        // plan.rows[q] for every q.
        if (plan.rows.size() != static_cast<size_t>(giPartitionCount)) return false;
    }
    return !record.plans.empty();
}

// Half-open ranges in 64 bits, so start + length of two 32-bit values cannot wrap; ranges that
// only touch, 0..0x20000 and 0x20000.., do not overlap.
bool Overlap(uint64_t aStart, uint64_t aLength, uint64_t bStart, uint64_t bLength)
{
    return aStart < bStart + bLength && bStart < aStart + aLength;
}

// Why a backup found in the working directory is not trusted, or "" when it is.
std::string Prove(const UPDTRun &run, const unsigned char *current, int currentCount, const std::string &saved,
                  const Record &record)
{
    const char *layout = run.record.layout.c_str();
    const int giPartitionCount = run.giPartitionCount;
    const int count = static_cast<int>(saved.size() / FIS_ENTRY_SIZE);
    const auto *entries = reinterpret_cast<const unsigned char *>(saved.data());
    // Saved entries are compared with the current ones index by index, so the same names must sit
    // at the same places.
    if (record.layout != layout) return "it was taken on another flash layout";
    if (count != currentCount) return "the flash has another number of partitions";
    for (int i = 0; i < count; ++i) {
        const unsigned char *e = entries + i * FIS_ENTRY_SIZE;
        if (std::memcmp(e, current + i * FIS_ENTRY_SIZE, FIS_NAME_SIZE) != 0) return "the flash has other partitions";
        const std::string name = UPDTEntryName(e);
        if (SzUPDTGetDeviceByName(run, name.c_str()) == nullptr) return "it names a partition of no device";
        struct stat st {};
        const std::string copy = UPDTBackupFile(run, name.c_str());
        if (lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) != FISGetU32(e, FIS_OFF_LENGTH)) {
            return "the copy of [" + name + "] is missing or incomplete";
        }
    }
    for (const RecordedPlan &plan : record.plans) {
        if (UPDTCheckPatchPlan(plan.rows.data(), giPartitionCount, entries, count, run.gEraseBlockSize) != 0) {
            return "it records a plan no updater makes";
        }
    }
    // On the "msys" layout the data length of an entry is not compared.
    const bool wholeFlash = std::strcmp(layout, "msys") == 0;
    for (int r = 0; r < giPartitionCount; ++r) {
        const char *partition = run.gPatchInfo[r].szPartition;
        const int i = GetIdxByName(partition, entries, count);
        if (i < 0) return std::string("the backup lacks [") + partition + "]";
        const unsigned char *old = entries + i * FIS_ENTRY_SIZE;
        const unsigned char *now = current + i * FIS_ENTRY_SIZE;
        const uint32_t oldStart = FISGetU32(old, FIS_OFF_FLASH), oldSize = FISGetU32(old, FIS_OFF_LENGTH);
        auto isNow = [&](uint32_t start, uint32_t size, uint32_t dataLength) {
            return FISGetU32(now, FIS_OFF_FLASH) == start && FISGetU32(now, FIS_OFF_LENGTH) == size &&
                   (wholeFlash || FISGetU32(now, FIS_OFF_DATA_LENGTH) == dataLength);
        };
        bool changed = false, overwritten = false, planned = false;
        // The current entry must match either the backup's entry or, for a plan that wrote or
        // formatted this row, the row that plan recorded.
        bool entryKnown = isNow(oldStart, oldSize, FISGetU32(old, FIS_OFF_DATA_LENGTH));
        for (const RecordedPlan &plan : record.plans) {
            planned = planned || plan.rows[r].needUpdate;
            if (plan.formatted || plan.written[r]) {
                changed = true;
                const PATCHINFO &row = plan.rows[r];
                entryKnown = entryKnown || isNow(row.start, row.size, row.dataLength);
            }
            for (int q = 0; q < giPartitionCount; ++q) {
                const PATCHINFO &other = plan.rows[q];
                // A format or a write of another row over this partition's old range may have
                // changed its bytes, so they are then not compared.
                if (plan.formatted || (q != r && plan.written[q] && Overlap(other.start, other.size, oldStart, oldSize))) {
                    overwritten = true;
                }
            }
        }
        if (!entryKnown) return std::string("the flash places [") + partition + "] where no run of it put it";
        // The kernel rewrites the directory partition itself, and the system
        // may write its own configuration areas: neither proves anything.
        const bool checkBytes = !changed && !overwritten && strcasecmp(partition, "FIS Directory") != 0 &&
                                (planned || !UPDTIsFixedPartition(partition));
        if (checkBytes && UPDTVerifyCopy("UPDTLoadInterruptedBackup", UPDTBackupFile(run, UPDTEntryName(old).c_str()),
                                         SzUPDTGetDeviceByName(run, partition), oldSize) != 0) {
            return std::string("the bytes of [") + partition + "] differ from its copy";
        }
    }
    return "";
}

}  // namespace

// Prove compares a found record with this layout, so it must be set before
// UPDTLoadInterruptedBackup.
void UPDTRecordLayout(UPDTRun &run, const char *layout)
{
    run.record.layout = layout;
}

// Starts a record for a fresh backup; plans of any earlier run are dropped, and the file is first
// written by the next UPDTRecordPlan.
void UPDTRecordNewBackup(UPDTRun &run)
{
    run.record.plans.clear();
    run.record.active = true;
}

bool UPDTRecordPlan(UPDTRun &run, const PATCHINFO *pRows, int count)
{
    if (!run.record.active) return true;  // no backup ("-g"): nothing to resume from
    RecordedPlan plan;
    // Each new plan starts with no row written; rows, format and roll backs are then marked on
    // this last plan only.
    plan.rows.assign(pRows, pRows + count);
    plan.written.assign(static_cast<size_t>(count), false);
    run.record.plans.push_back(std::move(plan));
    return Save(run);
}

bool UPDTRecordRowWrite(UPDTRun &run, int row)
{
    if (!run.record.active || run.record.plans.empty()) return true;
    RecordedPlan &plan = run.record.plans.back();
    if (row < 0 || static_cast<size_t>(row) >= plan.written.size()) return false;
    // A row already marked is not saved again.
    if (plan.written[static_cast<size_t>(row)]) return true;
    plan.written[static_cast<size_t>(row)] = true;
    return Save(run);
}

bool UPDTRecordFormat(UPDTRun &run)
{
    if (!run.record.active || run.record.plans.empty()) return true;
    run.record.plans.back().formatted = true;
    return Save(run);
}

// A roll back marks rows as written, so a later Prove treats them as changed and accepts either
// entry for them instead of comparing their bytes.
bool UPDTRecordRollBack(UPDTRun &run, bool allRows)
{
    if (!run.record.active || run.record.plans.empty()) return true;
    RecordedPlan &plan = run.record.plans.back();
    for (size_t r = 0; r < plan.rows.size(); ++r) {
        if (allRows || plan.rows[r].needUpdate) plan.written[r] = true;
    }
    return Save(run);
}

int UPDTLoadInterruptedBackup(UPDTRun &run, const unsigned char *pCurrent, int currentCount,
                              std::unique_ptr<unsigned char[]> &entries, int &count)
{
    const std::string dir = BackupDir(run);
    struct stat st {};
    // No entry at the backup's name means no interrupted run: 0 without a log line.
    if (lstat(dir.c_str(), &st) != 0) return 0;
    std::string why;
    std::string saved, text;
    Record record;
    if (!S_ISDIR(st.st_mode)) {
        why = "it is not a directory";
    } else if (!ReadBackupFile(dir + "/.directory", kMaxEntries * FIS_ENTRY_SIZE, saved) || saved.empty() ||
               saved.size() % FIS_ENTRY_SIZE != 0) {
        why = "it is incomplete";
    } else if (!ReadBackupFile(dir + "/" + kRecordFile, kRecordMaxSize, text) || !Parse(run, text, record)) {
        why = "no updater recorded a run with it";
    } else {
        why = Prove(run, pCurrent, currentCount, saved, record);
    }
    // Any reason found makes the caller take a new backup; the existing files are not removed
    // here.
    if (!why.empty()) {
        UPDT_LOG("the backup [%s] in the package is not one an interrupted update took from this flash (%s): "
                 "taking a new one",
                 dir.c_str(), why.c_str());
        return 0;
    }
    entries.reset(new unsigned char[saved.size()]);
    std::memcpy(entries.get(), saved.data(), saved.size());
    count = static_cast<int>(saved.size() / FIS_ENTRY_SIZE);
    // The found plans become the run's own, so later marks are added to the interrupted run's last
    // plan and saved with it.
    run.record.plans = std::move(record.plans);
    run.record.active = true;
    return 1;
}
