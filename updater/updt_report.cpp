// The driver's reporting: progress file, message file, update log, and the
// way it runs commands and judges their result.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Exit status of a wait status; a command ended by a signal counts as 128 + signal.
int CommandStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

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

namespace {

// The command as it would be written for the shell: each word as it is when
// the shell would leave it so, else in double quotes.
std::string ShellWords(const char *const argv[])
{
    std::string shown;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (i > 0) shown += ' ';
        const char *word = argv[i];
        const bool plain = *word != '\0' && std::strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_@%+=:,./-") == std::strlen(word);
        if (plain) {
            shown += word;
            continue;
        }
        shown += '"';
        for (const char *c = word; *c != '\0'; ++c) {
            if (std::strchr("\"\\$`", *c) != nullptr) shown += '\\';
            shown += *c;
        }
        shown += '"';
    }
    return shown;
}

// A SIGCHLD ignored (a disposition inherited from whoever started us) lets
// the kernel reap the child itself, and its status would be lost to the
// wait. For the length of one command it is kept, and restored afterwards.
class ChildStatusKept {
public:
    ChildStatusKept()
    {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        const bool ignored = saved_.sa_handler == SIG_IGN && (saved_.sa_flags & SA_SIGINFO) == 0;
        if ((saved_.sa_flags & SA_NOCLDWAIT) == 0 && !ignored) return;
        struct sigaction keep = saved_;
        keep.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) keep.sa_handler = SIG_DFL;
        changed_ = ::sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~ChildStatusKept()
    {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildStatusKept(const ChildStatusKept &) = delete;
    ChildStatusKept &operator=(const ChildStatusKept &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// While the shell runs a command, the updater treats the terminal's
// interrupt and quit keys as system() makes its caller do: it ignores them,
// and the command gets them as the updater had them. SIGCHLD waits until the
// wait is over.
class ShellSignals {
public:
    explicit ShellSignals(bool active) : active_(active)
    {
        if (!active_) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &interrupt_);
        ::sigaction(SIGQUIT, &ignore, &quit_);
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &child, &mask_);
    }
    ~ShellSignals() { Restore(); }
    ShellSignals(const ShellSignals &) = delete;
    ShellSignals &operator=(const ShellSignals &) = delete;
    // Also in the forked child, before the exec.
    void Restore() const
    {
        if (!active_) return;
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
        ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    bool active_;
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
    sigset_t mask_ {};
};

// What a started program prints goes nowhere, as on the appliance, where
// no one watches the updater's terminal: dd's record counts must not land
// on the screen of a person who runs the updater by hand. Runs in the
// forked child (calls safe there only). Without /dev/null the descriptors
// stay as they are: a closed 1 or 2 would be taken by the next file the
// program opens.
void QuietOutput(bool keepStdout)
{
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0) return;
    if (!keepStdout) ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    if (devNull > STDERR_FILENO) ::close(devNull);
}

// Starts path with argv, its output sent nowhere, and waits for it; with
// `asShell`, as system() runs the shell. Returns its wait status (127 as
// exit status when it cannot be executed), or -1 when it could not be
// started or waited for.
int RunAndWait(const char *path, const char *const argv[], bool asShell)
{
    const ChildStatusKept keep;
    const ShellSignals signals(asShell);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        signals.Restore();
        QuietOutput(false);
        ::execv(path, const_cast<char *const *>(argv));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    pid_t waited;
    // A signal handled while we wait must not make us give up on the
    // command and leave it running behind us.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid ? status : -1;
}

}  // namespace

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr) return -1;
    const char *const argv[] = {"sh", "-c", szCmd, nullptr};
    const int status = RunAndWait("/bin/sh", argv, true);
    if (status == -1) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", szCmd, -1);
        return -1;
    }
    const int ret = CommandStatus(status);
    if (ret != 0) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", szCmd, ret);
        return -1;
    }
    return 0;
}

int UPDTExecuteArgvAs(const char *func, int line, const char *shown, const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) return -1;
    const int status = RunAndWait(argv[0], argv, false);
    const int ret = status == -1 ? -1 : CommandStatus(status);
    if (ret == 0) return 0;
    const std::string words = shown == nullptr ? ShellWords(argv) : std::string();
    syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", func != nullptr ? func : "", line,
           shown != nullptr ? shown : words.c_str(), ret);
    return -1;
}

int UPDTExecuteArgv(const char *const argv[])
{
    return UPDTExecuteArgvAs(__func__, __LINE__, nullptr, argv);
}

int UPDTReadCommandLine(const char *const argv[], char *szLine, int cbLine)
{
    int fds[2];
    if (cbLine <= 0 || pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        QuietOutput(true);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    int len = -1;
    if (FILE *out = fdopen(fds[0], "r")) {
        len = std::fgets(szLine, cbLine, out) == nullptr ? 0 : static_cast<int>(std::strlen(szLine));
        if (len == 0) szLine[0] = '\0';
        std::fclose(out);  // the writer may still run: closing ends its output with SIGPIPE
    } else {
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return len;
}
