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
#include "owner/owner.h"
#include "progress_file.h"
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
        owner::UniqueFd fd(::open(szPath, kFlags));
        if (!fd && errno == ENOENT) {
            fd.reset(::open(szPath, kFlags | O_CREAT | O_EXCL, 0666));
            if (!fd && errno == EEXIST) continue;  // made by someone else meanwhile: open that one
        }
        if (!fd) return -1;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return -1;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
            errno = EINVAL;
            return -1;
        }
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
        return fd.release();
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
    const owner::UniqueFd fd(OpenOwnRegularFile(szPath));
    if (!fd) return -1;
    return WriteAtStartLocked(fd.get(), szText, wait);
}

UPDTProgressFile::UPDTProgressFile(const char *szPath, bool watch) : path_(szPath)
{
    if (watch) notify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

void UPDTProgressFile::Write(const char *szRecord)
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

bool UPDTProgressFile::Unchanged()
{
    if (!fd_ || watch_ < 0) return false;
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

bool UPDTProgressFile::StillAtItsName() const
{
    struct stat st {};
    return fd_ && ::lstat(path_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool UPDTProgressFile::Reopen()
{
    if (watch_ >= 0) ::inotify_rm_watch(notify_.get(), watch_);
    watch_ = -1;
    fd_.reset();
    last_.clear();
    if (LookAt(path_, false) == Entry::kPlanted) RemovePlantedEntry(path_);
    fd_.reset(OpenOwnRegularFile(path_));
    struct stat st {};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
        fd_.reset();
        return false;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // Through the descriptor's own link: the watch is on this file,
    // whatever the name leads to by now.
    if (notify_) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
        watch_ = ::inotify_add_watch(notify_.get(), self, IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    }
    return true;
}

bool UPDTProgressFile::Holds(const std::string &record) const
{
    char now[64];
    const size_t len = record.size();
    return len <= sizeof now && ::pread(fd_.get(), now, len, 0) == static_cast<ssize_t>(len) &&
           std::memcmp(now, record.data(), len) == 0;
}

void UPDTSetProgress(char stage, int value)
{
    static UPDTProgressFile progress(UPDT_PROGRESS_FILE, true);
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
        const owner::UniqueFd fd(::open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
        if (fd) return ::fchmod(fd.get(), 0644) == 0;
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
