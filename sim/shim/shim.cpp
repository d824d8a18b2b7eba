// libvemosim.so: the appliance kernel's pieces this machine lacks, for every
// dynamically linked program of a virtual appliance. The root's
// /etc/ld.so.preload loads it, so it reaches programs started with an empty
// environment too. It interposes syscall() and ioctl(): the appliance's own
// system calls and the requests on simulated device files are answered from
// the root's settings, everything else goes to this machine's kernel
// unchanged. sysinfo() reports the run's uptime, which stays what the run
// asked for however long the run takes. fsync() and fdatasync() reach the
// kernel unchanged and are logged with the file or directory they made
// durable, so that a test sees what a program synced before it went on.
// Built without sanitizers, so that sanitized and plain programs alike can
// load it.
#include "shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vemosim {
namespace {

Config g_settings;

// Families of simulated devices.
const DeviceFamily *const kFamilies[] = {&kMdFamily, &kMtdFamily};

// Seconds since boot that sysinfo reports during this run; -1: the kernel's.
long g_uptime = -1;

using SyscallFn = long (*)(long, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using SysinfoFn = int (*)(struct sysinfo *);
using SyncFn = int (*)(int);
using SyncAllFn = void (*)();
using CloseFn = int (*)(int);
using TruncateFn = int (*)(const char *, off_t);

template <typename Fn>
Fn Next(const char *name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Looked up on first use; two threads racing here store the same address.
template <typename Fn>
Fn Resolve(Fn *slot, const char *name)
{
    Fn fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == nullptr) {
        fn = Next<Fn>(name);
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

SyscallFn g_realSyscall;
IoctlFn g_realIoctl;
SysinfoFn g_realSysinfo;
SyncFn g_realFsync;
SyncFn g_realFdatasync;
SyncAllFn g_realSync;
SyncFn g_realSyncfs;
CloseFn g_realClose;
TruncateFn g_realTruncate;
TruncateFn g_realTruncate64;

SyscallFn RealSyscall()
{
    return Resolve(&g_realSyscall, "syscall");
}

IoctlFn RealIoctl()
{
    return Resolve(&g_realIoctl, "ioctl");
}

SysinfoFn RealSysinfo()
{
    return Resolve(&g_realSysinfo, "sysinfo");
}

// The path the descriptor refers to as the program sees it: the kernel
// writes it relative to the program's root, the appliance's "/". False when
// the kernel does not tell (no such descriptor, no /proc).
bool DescriptorPath(int fd, char *out, size_t size)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, size);
    if (n <= 0 || static_cast<size_t>(n) >= size) return false;
    out[n] = '\0';
    return true;
}

// path with a backslash and a newline written as \\ and \n, so that a log
// line stays one line.
void Escape(const char *path, char *out, size_t size)
{
    size_t o = 0;
    for (const char *p = path; *p != '\0' && o + 3 <= size; ++p) {
        if (*p == '\\' || *p == '\n') {
            out[o++] = '\\';
            out[o++] = *p == '\n' ? 'n' : '\\';
        } else {
            out[o++] = *p;
        }
    }
    out[o] = '\0';
}

// Runs the C library's fsync or fdatasync and logs it:
// "fsync dir /volume1/upd@te/b@ckup = 0", "fdatasync file /tmp/x = -1 errno=5".
// A path the settings name in "fsync_fail.<path>" fails as they say instead,
// without reaching the kernel.
int LoggedSync(const char *call, SyncFn real, int fd)
{
    const int saved = errno;
    char path[PATH_MAX];
    const bool known = DescriptorPath(fd, path, sizeof path);
    int fault = 0;
    bool skip = false;
    if (known && Settings().loaded()) {
        // A program that leaves this sync out: the call answers 0 and
        // makes nothing durable (tests show what a cut then leaves).
        char skipKey[PATH_MAX + 16];
        std::snprintf(skipKey, sizeof skipKey, "fsync_skip.%s", path);
        const char *skipped = Settings().Get(skipKey);
        if (skipped == nullptr) skipped = Settings().Match("fsync_skip.", path);
        skip = skipped != nullptr && std::strcmp(skipped, "yes") == 0;
        char key[PATH_MAX + 16];
        std::snprintf(key, sizeof key, "fsync_fail.%s", path);
        if (Settings().Get(key) != nullptr) {
            fault = Settings().Outcome(key, 0);
        } else if (const char *value = Settings().Match("fsync_fail.", path)) {
            // A pattern reaches files of names not known beforehand, such as
            // the temporary files of a rewrite.
            int err = 0;
            fault = ParseOutcome(value, &err) ? err : EINVAL;
        }
    }
    errno = saved;
    int rc = -1;
    if (fault != 0) {
        errno = fault;
    } else if (skip) {
        rc = 0;
    } else if (real == nullptr) {
        errno = ENOSYS;
    } else {
        rc = real(fd);
    }
    const int err = errno;
    struct stat st{};
    const char *kind = ::fstat(fd, &st) != 0 ? "?" : S_ISDIR(st.st_mode) ? "dir" : "file";
    char shown[2 * PATH_MAX];
    Escape(known ? path : "?", shown, sizeof shown);
    if (skip) {
        LogCall("%s %s %s = 0 skipped", call, kind, shown);
    } else if (rc == 0) {
        LogCall("%s %s %s = 0", call, kind, shown);
        if (known) DurabilityPoint(call, fd, path, shown);
    } else {
        LogCall("%s %s %s = -1 errno=%d", call, kind, shown, err);
    }
    errno = err;
    return rc;
}

// The whole seconds of the uptime file ("S.00 0.00"); -1 without one.
long ReadUptime()
{
    const int fd = ::open(kUptimePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[64];
    ssize_t n = 0;
    do {
        n = ::read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    char *end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || seconds < 0 || (*end != '.' && *end != ' ' && *end != '\n')) return -1;
    return seconds;
}

__attribute__((constructor)) void LoadSettings()
{
    const int saved = errno;
    g_settings.Load(kConfigPath);
    // Read once: a program sees the uptime of the run that started it, even
    // if a test removes the file while the program still runs.
    g_uptime = ReadUptime();
    errno = saved;
}

}  // namespace

const Config &Settings()
{
    return g_settings;
}

int RealIoctlCall(int fd, unsigned long request, void *arg)
{
    const auto real = RealIoctl();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}

bool SameFile(const struct stat &st, const char *path)
{
    struct stat other{};
    return ::stat(path, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

void LogCall(const char *format, ...)
{
    const int saved = errno;
    const int fd = ::open(kCallLogPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        // Room for a whole path, every byte of it escaped (fsync lines),
        // and the words around it.
        char line[2 * PATH_MAX + 128];
        int n = std::snprintf(line, sizeof line, "%s: ", program_invocation_short_name);
        va_list ap;
        va_start(ap, format);
        n += std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, ap);
        va_end(ap);
        if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
        line[n++] = '\n';
        // One write with O_APPEND: lines of concurrent programs do not mix.
        if (::write(fd, line, static_cast<size_t>(n)) < 0) {
        }
        ::close(fd);
    }
    errno = saved;
}

}  // namespace vemosim

// The hooks. Their signatures are the C library's, checked against its
// declarations by the compiler.

extern "C" __attribute__((visibility("default"))) long syscall(long number, ...) noexcept
{
    // The C library passes up to six register-sized arguments; forward all
    // of them, whatever this call uses.
    long args[6];
    va_list ap;
    va_start(ap, number);
    for (long &a : args) a = va_arg(ap, long);
    va_end(ap);
    long result = 0;
    if (number == SYS_sysinfo) return sysinfo(reinterpret_cast<struct sysinfo *>(args[0]));
    if (vemosim::Settings().loaded() && vemosim::KernelCall(number, args, &result)) return result;
    const auto real = vemosim::RealSyscall();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (vemosim::Settings().loaded()) {
        // Simulated devices are plain files of the root: anything else
        // (terminals, sockets, real devices) goes straight through.
        const int saved = errno;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            for (const vemosim::DeviceFamily *family : vemosim::kFamilies) {
                const int unit = family->find(st);
                int result = 0;
                if (unit >= 0 && family->ioctl(unit, request, arg, &result)) return result;
            }
        } else if (S_ISSOCK(st.st_mode)) {
            // Interface requests: the bonding stand-in and the link speed.
            int result = 0;
            errno = saved;
            if (vemosim::NetIoctl(fd, request, arg, &result)) return result;
        }
        errno = saved;
    }
    const auto real = vemosim::RealIoctl();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, request, arg);
}

// The kernel's answer with the run's uptime in it. The kernel's own uptime
// moves on while the run goes (and rounds a started second up), so a test
// of "more than 300 seconds" would depend on how long the run takes; the
// run's uptime does not move. Independent of the settings file: a run asks
// for an uptime on any root.
extern "C" __attribute__((visibility("default"))) int sysinfo(struct sysinfo *info) noexcept
{
    const auto real = vemosim::RealSysinfo();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int rc = real(info);
    if (rc == 0 && vemosim::g_uptime >= 0) info->uptime = vemosim::g_uptime;
    return rc;
}

// Files and directories a program makes durable, logged after the C
// library's call has returned (the line carries its result).
extern "C" __attribute__((visibility("default"))) int fsync(int fd)
{
    return vemosim::LoggedSync("fsync", vemosim::Resolve(&vemosim::g_realFsync, "fsync"), fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    return vemosim::LoggedSync("fdatasync", vemosim::Resolve(&vemosim::g_realFdatasync, "fdatasync"), fd);
}

// The other ways of syncing: durability points of a run that records them
// (not logged in the call log).
extern "C" __attribute__((visibility("default"))) void sync() noexcept
{
    const auto real = vemosim::Resolve(&vemosim::g_realSync, "sync");
    if (real != nullptr) real();
    vemosim::SyncPoint("sync");
}

extern "C" __attribute__((visibility("default"))) int syncfs(int fd) noexcept
{
    const auto real = vemosim::Resolve(&vemosim::g_realSyncfs, "syncfs");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int rc = real(fd);
    if (rc == 0) vemosim::SyncPoint("syncfs");
    return rc;
}

extern "C" __attribute__((visibility("default"))) int close(int fd)
{
    vemosim::BeforeClose(fd);
    const auto real = vemosim::Resolve(&vemosim::g_realClose, "close");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

// A truncation by name changes a file the run found like a write-open.
extern "C" __attribute__((visibility("default"))) int truncate(const char *path, off_t length) noexcept
{
    vemosim::BeforeWriteOpen(AT_FDCWD, path, O_WRONLY);
    const auto real = vemosim::Resolve(&vemosim::g_realTruncate, "truncate");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, length);
}

extern "C" __attribute__((visibility("default"))) int truncate64(const char *path, off_t length) noexcept
{
    vemosim::BeforeWriteOpen(AT_FDCWD, path, O_WRONLY);
    const auto real = vemosim::Resolve(&vemosim::g_realTruncate64, "truncate64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, length);
}

// Removals and renames over a name: a file the run found keeps its
// power-on bytes for a cut (its inode may be gone after the call).
namespace vemosim {
namespace {

using UnlinkFn = int (*)(const char *);
using UnlinkatFn = int (*)(int, const char *, int);
using RenameFn = int (*)(const char *, const char *);
using RenameatFn = int (*)(int, const char *, int, const char *);
using Renameat2Fn = int (*)(int, const char *, int, const char *, unsigned int);
UnlinkFn g_realUnlink;
UnlinkFn g_realRemove;
UnlinkatFn g_realUnlinkat;
RenameFn g_realRename;
RenameatFn g_realRenameat;
Renameat2Fn g_realRenameat2;

}  // namespace
}  // namespace vemosim

extern "C" __attribute__((visibility("default"))) int unlink(const char *path) noexcept
{
    vemosim::BeforeRemove(AT_FDCWD, path);
    const auto real = vemosim::Resolve(&vemosim::g_realUnlink, "unlink");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(path);
}

extern "C" __attribute__((visibility("default"))) int remove(const char *path) noexcept
{
    vemosim::BeforeRemove(AT_FDCWD, path);
    const auto real = vemosim::Resolve(&vemosim::g_realRemove, "remove");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(path);
}

extern "C" __attribute__((visibility("default"))) int unlinkat(int dirfd, const char *path, int flags) noexcept
{
    if ((flags & AT_REMOVEDIR) == 0) vemosim::BeforeRemove(dirfd, path);
    const auto real = vemosim::Resolve(&vemosim::g_realUnlinkat, "unlinkat");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(dirfd, path, flags);
}

extern "C" __attribute__((visibility("default"))) int rename(const char *from, const char *to) noexcept
{
    vemosim::BeforeRemove(AT_FDCWD, to);
    const auto real = vemosim::Resolve(&vemosim::g_realRename, "rename");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(from, to);
}

extern "C" __attribute__((visibility("default"))) int renameat(int fromDir, const char *from, int toDir,
                                                               const char *to) noexcept
{
    vemosim::BeforeRemove(toDir, to);
    const auto real = vemosim::Resolve(&vemosim::g_realRenameat, "renameat");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fromDir, from, toDir, to);
}

extern "C" __attribute__((visibility("default"))) int renameat2(int fromDir, const char *from, int toDir,
                                                                const char *to, unsigned int flags) noexcept
{
    vemosim::BeforeRemove(toDir, to);
    const auto real = vemosim::Resolve(&vemosim::g_realRenameat2, "renameat2");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}
