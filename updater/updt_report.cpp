// The driver's reporting: progress file, message file and update log.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "slib/file.h"
#include "slib/log.h"
#include "unique_fd.h"
#include "updater.h"

namespace {

// The files we report through live in /tmp, where anyone can put a name
// first: a symbolic link to a system file, a FIFO that blocks an open, a
// second hard link to a file of the system. Such an entry must never be
// followed or written through. The open follows no link and creates only a
// file that does not exist yet (O_EXCL also refuses a dangling link); it
// does not wait for a FIFO's other end, and the descriptor is kept only for
// a regular file with no other name. Returns the descriptor, or -1.
int OpenOwnRegularFile(const char *szPath)
{
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd fd(::open(szPath, kFlags));
        if (fd.get() < 0 && errno == ENOENT) {
            fd.Reset(::open(szPath, kFlags | O_CREAT | O_EXCL, 0666));
            if (fd.get() < 0 && errno == EEXIST) continue;  // made by someone else meanwhile: open that one
        }
        if (fd.get() < 0) return -1;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return -1;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
            errno = EINVAL;
            return -1;
        }
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
        const int kept = fd.get();
        fd.Release();
        return kept;
    }
    return -1;
}

// What a name in /tmp holds now: nothing yet, a regular file with this one
// name (and, when `ours`, of our own user) that we may use, or something
// planted there.
enum class Entry { kAbsent, kUsable, kPlanted, kUnknown };

Entry LookAt(const char *szPath, bool ours)
{
    struct stat st {};
    if (::lstat(szPath, &st) != 0) return errno == ENOENT ? Entry::kAbsent : Entry::kUnknown;
    const bool usable = S_ISREG(st.st_mode) && st.st_nlink == 1 && (!ours || st.st_uid == ::geteuid());
    return usable ? Entry::kUsable : Entry::kPlanted;
}

// Removes an entry planted at one of our names in /tmp (unlink never
// follows a link), so that a file of our own can take its place: refusing
// to write would leave the web interface without the report.
void RemovePlantedEntry(const char *szPath)
{
    // What cannot be removed (a directory with content) stays so for the
    // run: said once, not at every record.
    static bool failureLogged = false;
    if (::unlink(szPath) == 0 || (errno == EISDIR && ::rmdir(szPath) == 0)) {
        UPDT_LOG("[%s] was not a file of the updater: removed", szPath);
    } else if (errno != ENOENT && !failureLogged) {
        failureLogged = true;
        UPDT_LOG("[%s] is not a file of the updater and cannot be removed, errno = %d", szPath, errno);
    }
}

// Exclusive lock of the whole file, non-blocking; with `wait`, 20 more tries
// 337 microseconds apart. Then the text over the start of the file (never
// truncated) and the lock released. 0, -2 (lock busy), -3 (write failed).
int WriteAtStartLocked(int fd, const char *szText, int wait)
{
    int result = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = -2;
        if (wait) {
            for (int retry = 0; retry < 20; ++retry) {
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    result = 0;
                    break;
                }
                ::usleep(337);
            }
        }
    }
    if (result == 0) {
        const size_t len = std::strlen(szText);
        if (::pwrite(fd, szText, len, 0) != static_cast<ssize_t>(len)) result = -3;
    }
    ::flock(fd, LOCK_UN);
    return result;
}

}  // namespace

int UPDTWriteFileLocked(const char *szPath, const char *szText, int wait)
{
    if (szPath == nullptr || szText == nullptr) return -1;
    UniqueFd fd(OpenOwnRegularFile(szPath));
    if (fd.get() < 0) return -1;
    return WriteAtStartLocked(fd.get(), szText, wait);
}

namespace {

// The progress file stays open for the run. The flash phase reports after
// every chunk it writes or verifies: thousands of records of which a few
// dozen differ, and opening, checking and closing the file for each cost
// more than a third of the bare copy. Each record is still written under
// the file's lock, taken and released around that one write, so a reader
// that takes the lock waits for one record at most; and a record is left
// out only when the file holds exactly that record already.
//
// What the file holds, and whether its name still leads to it, is known
// from the last look at both (the name, then the content), for as long as
// the kernel reports no change to the file since: an inotify watch on the
// open file itself, asked without waiting before every record. Any change
// (a write, ours included; a removal or a rename over the name, which
// takes the file's last name; a move) makes the next record look again: a
// file removed or replaced is opened again (or made again, an entry
// planted at the name removed first), and a record the file no longer
// holds is written again. Without inotify every record looks.
class ProgressFile {
public:
    ProgressFile(const char *szPath, bool watch) : path_(szPath)
    {
        if (watch) notify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    }

    void Write(const char *szRecord)
    {
        if (!Unchanged()) {
            if (!StillAtItsName() && !Reopen()) return;
            if (!last_.empty() && !Holds(last_)) last_.clear();
        }
        if (last_ == szRecord) return;
        // A record that could not be written (lock busy past the retries,
        // write error) is not taken for written: the next one that is the
        // same is tried again.
        last_.clear();
        if (WriteAtStartLocked(fd_.get(), szRecord, 1) == 0) last_ = szRecord;
    }

private:
    // True when the file is open and watched and nothing happened to it
    // since the last look; otherwise the reported changes are consumed, and
    // the caller looks.
    bool Unchanged()
    {
        if (fd_.get() < 0 || watch_ < 0) return false;
        struct pollfd p {};
        p.fd = notify_.get();
        p.events = POLLIN;
        if (::poll(&p, 1, 0) == 0) return true;
        alignas(struct inotify_event) char events[4096];
        ssize_t n;
        while ((n = ::read(notify_.get(), events, sizeof events)) > 0) {
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
                const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
                if ((e->mask & IN_IGNORED) != 0 && e->wd == watch_) watch_ = -1;  // the watch is gone
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            }
        }
        return false;
    }

    bool StillAtItsName() const
    {
        struct stat st {};
        return fd_.get() >= 0 && ::lstat(path_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
    }

    bool Reopen()
    {
        if (watch_ >= 0) ::inotify_rm_watch(notify_.get(), watch_);
        watch_ = -1;
        fd_.Reset();
        last_.clear();
        if (LookAt(path_, false) == Entry::kPlanted) RemovePlantedEntry(path_);
        fd_.Reset(OpenOwnRegularFile(path_));
        struct stat st {};
        if (fd_.get() < 0 || ::fstat(fd_.get(), &st) != 0) {
            fd_.Reset();
            return false;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        // Through the descriptor's own link: the watch is on this file,
        // whatever the name leads to by now.
        if (notify_.get() >= 0) {
            char self[32];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
            watch_ = ::inotify_add_watch(notify_.get(), self, IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
        }
        return true;
    }

    // Without the lock: a record being written by someone else at this
    // moment reads as different, and ours is written again.
    bool Holds(const std::string &record) const
    {
        char now[64];
        const size_t len = record.size();
        return len <= sizeof now && ::pread(fd_.get(), now, len, 0) == static_cast<ssize_t>(len) &&
               std::memcmp(now, record.data(), len) == 0;
    }

    const char *path_;
    UniqueFd fd_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    UniqueFd notify_;
    int watch_ = -1;
    std::string last_;  // what the file holds, as of the last look or our last write
};

}  // namespace

void UPDTSetProgress(char stage, int value)
{
    static ProgressFile progress(UPDT_PROGRESS_FILE, true);
    char record[64];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, value);
    progress.Write(record);
}

namespace {

// The library rewrites the message file through a temporary file and a
// rename, but it reads the old content, and takes the owner and mode, from
// whatever the name leads to, and would block on a FIFO. So before the
// rewrite the name must hold a regular file of our own with no other name:
// anything else is removed and an empty file of ours created in its place.
// In the sticky /tmp no one but its owner can then replace that file.
bool ClaimOwnFile(const char *szPath)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Entry entry = LookAt(szPath, true);
        if (entry == Entry::kUsable) return true;
        if (entry == Entry::kUnknown) return false;
        if (entry == Entry::kPlanted) RemovePlantedEntry(szPath);
        // The mode the library gives a file it creates.
        UniqueFd fd(::open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
        if (fd.get() >= 0) return ::fchmod(fd.get(), 0644) == 0;
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

void UPDTSetExtraMessage(const char *szText)
{
    if (!ClaimOwnFile(UPDT_MESSAGE_FILE)) {
        UPDT_LOG("fail to prepare [%s], errno = %d", UPDT_MESSAGE_FILE, errno);
        return;
    }
    SLIBFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", szText, "%s=\"%s\"\n");
}

void UPDTLogWrite(const char *szMessage)
{
    if (szMessage == nullptr) return;
    char stamp[64] = "";
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    const std::string line = std::string(stamp) + "\t" + szMessage;
    SLIBErrorLogSet(UPDT_LOG_FILE, line.c_str());
}

void UPDTLogTrim(void)
{
    struct stat st {};
    if (stat(UPDT_LOG_FILE, &st) == 0 && st.st_size > UPDT_LOG_TRIM_SIZE) {
        SLIBErrorLogClear(UPDT_LOG_FILE);
    }
}
