// libvemosim.so: the appliance kernel's pieces this machine lacks, for every
// dynamically linked program of a virtual appliance. The root's
// /etc/ld.so.preload loads it, so it reaches programs started with an empty
// environment too. It interposes syscall() and ioctl(): the appliance's own
// system calls and the requests on simulated device files are answered from
// the root's settings, everything else goes to this machine's kernel
// unchanged. sysinfo() reports the run's uptime, which stays what the run
// asked for however long the run takes. Built without sanitizers, so that sanitized and plain programs
// alike can load it.
#include "shim.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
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
        char line[512];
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
