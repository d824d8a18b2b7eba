// The power cut and the files: every durability point of a run (fsync or
// fdatasync of a file or folder of the writable trees, sync(), syncfs(), the
// close of a file opened with O_SYNC or O_DSYNC) takes a numbered snapshot
// of what it made durable into the root's store (power_store.h), and the
// first write-open of a file the run found saves its power-on bytes. After a
// cut the host side rebuilds the files from that (sim/power.cpp): only what
// a program made durable survives. "power.cut_at_point=N" cuts the power
// just before point N takes effect.
//
// Only in runs that record (the settings ask for it, or for a cut) and whose
// runner prepared the store; everywhere else every function here returns at
// once.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "power_store.h"
#include "shim.h"

namespace vemosim {
namespace {

using namespace power;

// ---- This machine's functions, past the hooks ----

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using CloseFn = int (*)(int);
using CopyRangeFn = ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned int);
using PreadFn = ssize_t (*)(int, void *, size_t, off_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);

OpenFn g_open;
OpenatFn g_openat;
CloseFn g_close;
CopyRangeFn g_copyRange;
PreadFn g_pread;
WriteFn g_write;


int Open(const char *path, int flags, mode_t mode = 0)
{
    return Real(&g_open, "open64")(path, flags | O_CLOEXEC, mode);
}

int Openat(int dirfd, const char *path, int flags)
{
    return Real(&g_openat, "openat64")(dirfd, path, flags | O_CLOEXEC, 0);
}

void Close(int fd)
{
    if (fd >= 0) Real(&g_close, "close")(fd);
}

bool WriteAll(int fd, const void *buf, size_t n)
{
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        const ssize_t put = Real(&g_write, "write")(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// All bytes of from (from its start) to the end of to.
bool CopyAll(int from, int to)
{
    off_t in = 0;
    for (;;) {
        const ssize_t n = Real(&g_copyRange, "copy_file_range")(from, &in, to, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        break;
    }
    // A kernel or file system without the in-kernel copy: by hand.
    char buf[16384];
    for (;;) {
        const ssize_t n = Real(&g_pread, "pread64")(from, buf, sizeof buf, in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(to, buf, static_cast<size_t>(n))) return false;
        in += n;
    }
}

// ---- Is this run recording? ----

// 0: not looked at yet, 1: yes, 2: no.
int g_recording;

// The writable trees besides "/", from the store ("/usr/vemo\n...").
char g_trees[4096];

// ---- The store's lock ----

// The store's lock, held from construction to destruction. A new open file
// each time: a lock taken on an inherited descriptor would be shared with
// the process that forked.
class StoreLock {
public:
    StoreLock()
    {
        fd_ = Open(kLockPath, O_RDWR);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                Close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock() { Close(fd_); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    bool ok() const { return fd_ >= 0; }
    // The next point's number (1 for the first of the run).
    uint64_t Next() const
    {
        uint64_t n = 0;
        if (Real(&g_pread, "pread64")(fd_, &n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) n = 0;
        return n + 1;
    }
    void Count(uint64_t n) const
    {
        if (::pwrite(fd_, &n, sizeof n, 0) < 0) {
        }
    }

private:
    int fd_ = -1;
};

// ---- Which paths are in the writable trees ----

bool InExtraTree(const char *path)
{
    const char *line = g_trees;
    while (*line != '\0') {
        const char *end = std::strchr(line, '\n');
        const size_t n = end == nullptr ? std::strlen(line) : static_cast<size_t>(end - line);
        if (n > 1 && std::strncmp(path, line, n) == 0 && (path[n] == '\0' || path[n] == '/')) return true;
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

bool InTrees(const char *path)
{
    return InTopTree(path) || InExtraTree(path);
}

bool Exists(const char *path)
{
    struct stat st{};
    return ::stat(path, &st) == 0;
}

// ---- Writing the store ----

// Lines of a listing, buffered, written to fd.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    void Put(const char *text) { Put(text, std::strlen(text)); }
    void Put(const char *text, size_t n)
    {
        while (n > 0) {
            if (used_ == sizeof buf_) Flush();
            const size_t room = sizeof buf_ - used_;
            const size_t piece = n < room ? n : room;
            std::memcpy(buf_ + used_, text, piece);
            used_ += piece;
            text += piece;
            n -= piece;
        }
    }
    void PutEscaped(const char *text)
    {
        for (const char *p = text; *p != '\0'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (Escaped(c)) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                Put(hex, 4);
            } else {
                Put(p, 1);
            }
        }
    }
    bool Flush()
    {
        if (used_ > 0 && !WriteAll(fd_, buf_, used_)) ok_ = false;
        used_ = 0;
        return ok_;
    }

private:
    int fd_;
    bool ok_ = true;
    size_t used_ = 0;
    char buf_[8192];
};

char TypeOf(mode_t mode)
{
    return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : S_ISFIFO(mode) ? 'p' : 'o';
}

// Writes into the store under a temporary name, then renames it to final:
// a reader (after a cut) sees the old or the new, never a part.
using RenameFn = int (*)(const char *, const char *);
RenameFn g_rename;

bool Publish(const char *tmp, const char *final)
{
    return Real(&g_rename, "rename")(tmp, final) == 0;
}

// A file's bytes and attributes as of now: synced/K. src is open on it.
void SnapshotFile(int src)
{
    char key[kKeySize], tmp[PATH_MAX + 8], final[PATH_MAX];
    struct stat st{};
    if (!KeyAt(src, "", AT_EMPTY_PATH, &st, key, sizeof key)) return;
    std::snprintf(final, sizeof final, "%s/%s", kSyncedDir, key);
    std::snprintf(tmp, sizeof tmp, "%s.tmp", final);
    const int out = Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) return;
    const bool ok = CopyAll(src, out) && ::fchown(out, st.st_uid, st.st_gid) == 0 &&
                    ::fchmod(out, st.st_mode & 07777) == 0;
    Close(out);
    if (ok) Publish(tmp, final);
}

// A folder's entries as of now: synced/K.dir. dir is open on the folder,
// path is where it is inside the appliance.
void SnapshotFolder(int dir, const char *path)
{
    char key[kKeySize], tmp[PATH_MAX + 8], final[PATH_MAX];
    struct stat st{};
    if (!KeyAt(dir, "", AT_EMPTY_PATH, &st, key, sizeof key)) return;
    std::snprintf(final, sizeof final, "%s/%s.dir", kSyncedDir, key);
    std::snprintf(tmp, sizeof tmp, "%s.tmp", final);
    const int listed = Openat(dir, ".", O_RDONLY | O_DIRECTORY);
    if (listed < 0) return;
    DIR *d = ::fdopendir(listed);
    if (d == nullptr) {
        Close(listed);
        return;
    }
    const int out = Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) {
        ::closedir(d);
        return;
    }
    Writer w(out);
    char line[160];
    std::snprintf(line, sizeof line, ". %o %u %u\n", static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid));
    w.Put(line);
    const bool top = std::strcmp(path, "/") == 0;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char child[PATH_MAX];
        std::snprintf(child, sizeof child, "%s/%s", top ? "" : path, e->d_name);
        if (!InTrees(child)) continue;
        struct stat es{};
        char ekey[kKeySize];
        if (!KeyAt(dir, e->d_name, AT_SYMLINK_NOFOLLOW, &es, ekey, sizeof ekey)) continue;
        std::snprintf(line, sizeof line, "%c %s %o %u %u ", TypeOf(es.st_mode), ekey, static_cast<unsigned>(es.st_mode),
                      static_cast<unsigned>(es.st_uid), static_cast<unsigned>(es.st_gid));
        w.Put(line);
        w.PutEscaped(e->d_name);
        if (S_ISLNK(es.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir, e->d_name, target, sizeof target - 1);
            target[n < 0 ? 0 : n] = '\0';
            w.Put(" ");
            w.PutEscaped(target);
        }
        w.Put("\n");
    }
    ::closedir(d);
    const bool ok = w.Flush();
    Close(out);
    if (ok) Publish(tmp, final);
}

// Whatever fd is open on, by its path inside the appliance.
void Snapshot(int fd, const char *path)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0) return;
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (S_ISREG(st.st_mode)) {
        // A fresh descriptor: fd may be open for writing only.
        const int src = Open(proc, O_RDONLY);
        if (src < 0) return;
        SnapshotFile(src);
        Close(src);
    } else if (S_ISDIR(st.st_mode)) {
        SnapshotFolder(fd, path);
    }
}

// Every file and folder below path (open as dir): what sync() makes durable.
void SnapshotTree(int dir, const char *path, int depth)
{
    if (depth > 64) return;
    SnapshotFolder(dir, path);
    const int listed = Openat(dir, ".", O_RDONLY | O_DIRECTORY);
    if (listed < 0) return;
    DIR *d = ::fdopendir(listed);
    if (d == nullptr) {
        Close(listed);
        return;
    }
    const bool top = std::strcmp(path, "/") == 0;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        char child[PATH_MAX];
        std::snprintf(child, sizeof child, "%s/%s", top ? "" : path, e->d_name);
        if (!InTrees(child)) continue;
        struct stat es{};
        if (::fstatat(dir, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(es.st_mode)) {
            const int sub = Openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) {
                SnapshotTree(sub, child, depth + 1);
                Close(sub);
            }
        } else if (S_ISREG(es.st_mode)) {
            const int src = Openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW);
            if (src >= 0) {
                SnapshotFile(src);
                Close(src);
            }
        }
    }
    ::closedir(d);
}

void SnapshotAll()
{
    const int top = Open("/", O_RDONLY | O_DIRECTORY);
    if (top >= 0) {
        SnapshotTree(top, "/", 0);
        Close(top);
    }
    const char *line = g_trees;
    while (*line != '\0') {
        const char *end = std::strchr(line, '\n');
        char tree[PATH_MAX];
        const size_t n = end == nullptr ? std::strlen(line) : static_cast<size_t>(end - line);
        if (n > 0 && n < sizeof tree) {
            std::memcpy(tree, line, n);
            tree[n] = '\0';
            const int dir = Open(tree, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (dir >= 0) {
                SnapshotTree(dir, tree, 0);
                Close(dir);
            }
        }
        if (end == nullptr) break;
        line = end + 1;
    }
}

// ---- Files this process opened with O_SYNC or O_DSYNC ----

constexpr int kMaxTracked = 4096;
unsigned char g_syncWrites[kMaxTracked / 8];

bool Tracked(int fd)
{
    return fd >= 0 && fd < kMaxTracked && (__atomic_load_n(&g_syncWrites[fd / 8], __ATOMIC_RELAXED) & (1u << (fd % 8))) != 0;
}

void Track(int fd, bool on)
{
    if (fd < 0 || fd >= kMaxTracked) return;
    const auto bit = static_cast<unsigned char>(1u << (fd % 8));
    if (on) {
        __atomic_fetch_or(&g_syncWrites[fd / 8], bit, __ATOMIC_RELAXED);
    } else {
        __atomic_fetch_and(&g_syncWrites[fd / 8], static_cast<unsigned char>(~bit), __ATOMIC_RELAXED);
    }
}

// Such a file is durable at every point the process makes.
void SnapshotSyncWrites(int except)
{
    for (int fd = 0; fd < kMaxTracked; ++fd) {
        if (fd != except && Tracked(fd)) Snapshot(fd, "");
    }
}

// ---- Files found at power-on ----

// Before a program changes or removes a file the run found: its power-on
// bytes go to saved/K the first time (until the file is synced, they are
// what a cut brings back).
void Preserve(int dirfd, const char *path, int flags)
{
    const int saved = errno;
    struct stat st{};
    char key[kKeySize];
    if (KeyAt(dirfd, path, flags, &st, key, sizeof key) && S_ISREG(st.st_mode)) {
        char mark[PATH_MAX], kept[PATH_MAX], synced[PATH_MAX];
        std::snprintf(mark, sizeof mark, "%s/%s", kPowerOnDir, key);
        std::snprintf(kept, sizeof kept, "%s/%s", kSavedDir, key);
        std::snprintf(synced, sizeof synced, "%s/%s", kSyncedDir, key);
        if (Exists(mark) && !Exists(kept) && !Exists(synced)) {
            const StoreLock lock;
            if (lock.ok() && !Exists(kept) && !Exists(synced)) {
                char tmp[PATH_MAX + 8];
                std::snprintf(tmp, sizeof tmp, "%s.tmp", kept);
                const int src = Openat(dirfd, path, O_RDONLY | ((flags & AT_SYMLINK_NOFOLLOW) != 0 ? O_NOFOLLOW : 0));
                const int out = src < 0 ? -1 : Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const bool ok = out >= 0 && CopyAll(src, out);
                Close(out);
                Close(src);
                if (ok) Publish(tmp, kept);
            }
        }
    }
    errno = saved;
}

// ---- The cut ----

__attribute__((format(printf, 1, 0))) void LogVa(const char *format, va_list ap)
{
    char text[2 * PATH_MAX + 96];
    std::vsnprintf(text, sizeof text, format, ap);
    LogCall("%s", text);
}

[[noreturn]] __attribute__((format(printf, 2, 0))) void CutNow(const StoreLock *held, const char *format, va_list ap)
{
    LogVa(format, ap);
    if (PowerRecording()) {
        // The store's lock stays held until this process dies, which ends
        // the appliance: no process is left in the middle of a snapshot
        // when the host rebuilds the files.
        if (held == nullptr) {
            const int fd = Open(kLockPath, O_RDWR);
            while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        Close(Open(kCutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    }
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    constexpr char kHostNamespace[] = "pid:[4026531836]";
    if (n > 0 && std::strcmp(link, kHostNamespace) != 0 && ::getpid() != 1) {
        // The namespace's init does not take signals from inside; it ends
        // when its payload dies, and the kernel then ends whatever is left.
        ::kill(-1, SIGKILL);
    }
    ::raise(SIGKILL);
    _exit(128 + SIGKILL);
}

[[noreturn]] void CutHeld(const StoreLock &held, const char *format, ...) __attribute__((format(printf, 2, 3)));
void CutHeld(const StoreLock &held, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    CutNow(&held, format, ap);
}

// One durability point: numbered, the cut when it is the one the settings
// name, else what work() makes durable goes into the store and the journal.
template <typename Work>
void Point(const char *what, Work work)
{
    const StoreLock lock;
    if (!lock.ok()) return;
    const uint64_t n = lock.Next();
    long long cutAt = 0;
    if (Settings().Integer("power.cut_at_point", &cutAt) && cutAt > 0 && static_cast<uint64_t>(cutAt) == n) {
        CutHeld(lock, "power cut at durability point %llu: %s", static_cast<unsigned long long>(n), what);
    }
    lock.Count(n);
    work();
    const int journal = Open(kJournalPath, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (journal >= 0) {
        char line[2 * PATH_MAX + 160];
        const int len = std::snprintf(line, sizeof line, "%llu %s: %s\n", static_cast<unsigned long long>(n),
                                      program_invocation_short_name, what);
        WriteAll(journal, line, len < static_cast<int>(sizeof line) ? static_cast<size_t>(len) : sizeof line - 1);
        Close(journal);
    }
}

}  // namespace

bool PowerRecording()
{
    // Before the library has read the settings (another library's start-up
    // code) nothing is decided yet.
    if (!Settings().loaded()) return false;
    int known = __atomic_load_n(&g_recording, __ATOMIC_ACQUIRE);
    if (known == 0) {
        const int saved = errno;
        const bool asked = RecordingAsked(Settings());
        const bool on = asked && Exists(kLockPath);
        if (on) {
            const int fd = Open(kTreesPath, O_RDONLY);
            if (fd >= 0) {
                const ssize_t n = Real(&g_pread, "pread64")(fd, g_trees, sizeof g_trees - 1, 0);
                g_trees[n > 0 ? n : 0] = '\0';
                Close(fd);
            }
        }
        errno = saved;
        known = on ? 1 : 2;
        __atomic_store_n(&g_recording, known, __ATOMIC_RELEASE);
    }
    return known == 1;
}

void DurabilityPoint(const char *call, int fd, const char *path, const char *shown)
{
    if (!PowerRecording() || path == nullptr) return;
    // A file removed since it was opened still counts: another name may
    // hold it.
    char where[PATH_MAX];
    std::snprintf(where, sizeof where, "%s", path);
    const size_t n = std::strlen(where);
    constexpr char kDeleted[] = " (deleted)";
    if (n > sizeof kDeleted - 1 && std::strcmp(where + n - (sizeof kDeleted - 1), kDeleted) == 0) {
        where[n - (sizeof kDeleted - 1)] = '\0';
    }
    if (!InTrees(where)) return;
    const int saved = errno;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        char what[2 * PATH_MAX + 32];
        std::snprintf(what, sizeof what, "%s %s %s", call, S_ISDIR(st.st_mode) ? "dir" : "file", shown);
        Point(what, [&] {
            Snapshot(fd, where);
            SnapshotSyncWrites(fd);
        });
    }
    errno = saved;
}

void SyncPoint(const char *call)
{
    if (!PowerRecording()) return;
    const int saved = errno;
    Point(call, [] { SnapshotAll(); });
    errno = saved;
}

void BeforeWriteOpen(int dirfd, const char *path, int flags)
{
    if (path == nullptr || !PowerRecording()) return;
    if ((flags & O_ACCMODE) == O_RDONLY && (flags & O_TRUNC) == 0) return;
    if ((flags & O_TMPFILE) == O_TMPFILE) return;
    Preserve(dirfd, path, (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0);
}

void BeforeRemove(int dirfd, const char *path)
{
    if (path == nullptr || !PowerRecording()) return;
    Preserve(dirfd, path, AT_SYMLINK_NOFOLLOW);
}

void AfterOpen(int fd, int flags)
{
    if (fd < 0 || (flags & O_DSYNC) == 0 || (flags & O_ACCMODE) == O_RDONLY || !PowerRecording()) return;
    Track(fd, true);
}

void BeforeClose(int fd)
{
    if (!Tracked(fd)) return;
    Track(fd, false);
    const int saved = errno;
    char path[PATH_MAX];
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(proc, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        char shown[2 * PATH_MAX];
        size_t o = 0;
        for (const char *p = path; *p != '\0' && o + 3 <= sizeof shown; ++p) {
            if (*p == '\\' || *p == '\n') {
                shown[o++] = '\\';
                shown[o++] = *p == '\n' ? 'n' : '\\';
            } else {
                shown[o++] = *p;
            }
        }
        shown[o] = '\0';
        DurabilityPoint("close", fd, path, shown);
    }
    errno = saved;
}

void PowerCut(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    CutNow(nullptr, format, ap);
}

}  // namespace vemosim
