// The appliance's bonding driver and Ethernet links, which this machine's
// kernel lacks or answers differently:
//   - a bond is a folder "/sys/class/net/<bond>/bonding/" of the root with
//     the driver's files "slaves" and "mode" (inside an appliance /sys is the
//     root's plain folder); "/etc/rc.network" (the root's stand-in) makes
//     them from the interface files when networking starts
//   - "/proc/net/bonding/<bond>" (procfs has no such file here) opens the
//     root's "/.vemosim/bonding/<bond>"
//   - "/proc/net/dev" lists a bond the kernel does not have, after the
//     kernel's own interfaces
//   - SIOCGIFFLAGS shows IFF_MASTER on a bond (a bond the kernel does not
//     have answers up and running) and IFF_SLAVE on each of its ports
//   - SIOCETHTOOL ETHTOOL_GSET answers the speed the settings give
//     ("eth_speed.<interface>", else "eth_speed"), full duplex, for an
//     interface the kernel has other than the loopback
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "shim.h"

namespace vemosim {
namespace {

constexpr char kSysNet[] = "/sys/class/net";
constexpr char kBondingReports[] = "/.vemosim/bonding/";

using OpenFn = int (*)(const char *, int, ...);
using FopenFn = FILE *(*)(const char *, const char *);

OpenFn g_realOpen;
FopenFn g_realFopen;

int RealOpen(const char *path, int flags, mode_t mode)
{
    const OpenFn real = Real(&g_realOpen, "open");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, flags, mode);
}

// A name that can stand in a path of /sys/class/net: no slash, not "." or "..".
bool PlainName(const char *name)
{
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

bool IsBond(const char *name)
{
    if (!PlainName(name)) return false;
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s/bonding", kSysNet, name);
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The first line of a small file of the root, without its newline; false
// when it cannot be read.
bool ReadLine(const char *path, char *out, size_t size)
{
    const int fd = RealOpen(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t n = 0;
    do {
        n = ::read(fd, out, size - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) return false;
    out[n] = '\0';
    out[std::strcspn(out, "\n")] = '\0';
    return true;
}

// True when name is one of the ports listed in bond's "slaves".
bool ListsSlave(const char *bond, const char *name)
{
    char path[128];
    std::snprintf(path, sizeof path, "%s/%s/bonding/slaves", kSysNet, bond);
    char line[512];
    if (!ReadLine(path, line, sizeof line)) return false;
    char *save = nullptr;
    for (char *word = strtok_r(line, " \t", &save); word != nullptr; word = strtok_r(nullptr, " \t", &save)) {
        if (std::strcmp(word, name) == 0) return true;
    }
    return false;
}

// Calls fn(bond) for each bond of the stand-in; stops when fn returns true
// and returns true then.
template <typename Fn>
bool AnyBond(Fn fn)
{
    DIR *dir = ::opendir(kSysNet);
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent *e = ::readdir(dir)) {
        if (IsBond(e->d_name) && fn(e->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool IsSlave(const char *name)
{
    return AnyBond([name](const char *bond) { return ListsSlave(bond, name); });
}

bool KernelHas(const char *name)
{
    return ::if_nametoindex(name) != 0;
}

bool Flags(int fd, ifreq *req, int *result)
{
    char name[IFNAMSIZ];
    std::memcpy(name, req->ifr_name, sizeof name);
    name[IFNAMSIZ - 1] = '\0';
    const bool bond = IsBond(name);
    const bool slave = IsSlave(name);
    int rc = RealIoctlCall(fd, SIOCGIFFLAGS, req);
    if (rc != 0) {
        if (errno != ENODEV || !bond) return false;
        req->ifr_flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
        rc = 0;
    }
    if (bond) req->ifr_flags = static_cast<short>(req->ifr_flags | IFF_MASTER);
    if (slave) req->ifr_flags = static_cast<short>(req->ifr_flags | IFF_SLAVE);
    *result = rc;
    return true;
}

bool LinkSettings(int fd, ifreq *req, int *result)
{
    auto *cmd = reinterpret_cast<ethtool_cmd *>(req->ifr_data);
    if (cmd == nullptr || cmd->cmd != ETHTOOL_GSET) return false;
    char name[IFNAMSIZ];
    std::memcpy(name, req->ifr_name, sizeof name);
    name[IFNAMSIZ - 1] = '\0';
    char key[64];
    std::snprintf(key, sizeof key, "eth_speed.%s", name);
    long long speed = 0;
    if (!Settings().Integer(key, &speed) && !Settings().Integer("eth_speed", &speed)) return false;
    // Ethernet ports the kernel has: any other stays the kernel's.
    ifreq flags{};
    std::memcpy(flags.ifr_name, name, sizeof flags.ifr_name);
    if (RealIoctlCall(fd, SIOCGIFFLAGS, &flags) != 0 || (flags.ifr_flags & IFF_LOOPBACK) != 0) return false;
    const int rc = RealIoctlCall(fd, SIOCETHTOOL, req);
    if (rc != 0 && errno != EOPNOTSUPP) return false;
    ethtool_cmd answer{};
    if (rc == 0) answer = *cmd;
    answer.cmd = ETHTOOL_GSET;
    ethtool_cmd_speed_set(&answer, static_cast<uint32_t>(speed));
    answer.duplex = DUPLEX_FULL;
    answer.port = PORT_TP;
    answer.autoneg = AUTONEG_ENABLE;
    *cmd = answer;
    LogCall("ioctl %s SIOCETHTOOL GSET = 0 speed=%lld", name, speed);
    *result = 0;
    return true;
}

// The kernel's /proc/net/dev with a line for each bond it does not have, in
// a memory file.
int NetDevWithBonds(int flags)
{
    const int real = RealOpen("/proc/net/dev", O_RDONLY | O_CLOEXEC, 0);
    if (real < 0) return -1;
    const int out = ::memfd_create("proc-net-dev", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (out < 0) {
        ::close(real);
        return -1;
    }
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(real, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (::write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(real);
    AnyBond([&](const char *bond) {
        if (KernelHas(bond)) return false;
        // The kernel's own line format, every counter 0.
        const int n = std::snprintf(buf, sizeof buf,
                                    "%6s: %7d %7d %4d %4d %4d %5d %10d %9d %8d %7d %4d %4d %4d %5d %7d %10d\n", bond,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (n <= 0 || ::write(out, buf, static_cast<size_t>(n)) != n) ok = false;
        return false;
    });
    if (!ok || ::lseek(out, 0, SEEK_SET) != 0) {
        const int err = errno;
        ::close(out);
        errno = err != 0 ? err : EIO;
        return -1;
    }
    return out;
}

bool AnyBondMissingFromKernel()
{
    return AnyBond([](const char *bond) { return !KernelHas(bond); });
}

}  // namespace

bool NetIoctl(int fd, unsigned long request, void *arg, int *result)
{
    if (arg == nullptr) return false;
    auto *req = static_cast<ifreq *>(arg);
    if (request == SIOCGIFFLAGS) return Flags(fd, req, result);
    if (request == SIOCETHTOOL) return LinkSettings(fd, req, result);
    return false;
}

bool NetOpen(const char *path, int flags, int *fd)
{
    if (path == nullptr || !Settings().loaded()) return false;
    static const char *const kPrefixes[] = {"/proc/net/", "/proc/self/net/"};
    const char *rest = nullptr;
    for (const char *prefix : kPrefixes) {
        if (std::strncmp(path, prefix, std::strlen(prefix)) == 0) rest = path + std::strlen(prefix);
    }
    if (rest == nullptr) return false;
    if (std::strncmp(rest, "bonding/", 8) == 0 && PlainName(rest + 8)) {
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            *fd = -1;
            return true;
        }
        char report[128];
        if (std::snprintf(report, sizeof report, "%s%s", kBondingReports, rest + 8) >= static_cast<int>(sizeof report)) {
            errno = ENAMETOOLONG;
            *fd = -1;
            return true;
        }
        *fd = RealOpen(report, O_RDONLY | (flags & O_CLOEXEC), 0);
        return true;
    }
    if (std::strcmp(rest, "dev") == 0 && (flags & O_ACCMODE) == O_RDONLY && AnyBondMissingFromKernel()) {
        *fd = NetDevWithBonds(flags);
        return true;
    }
    return false;
}

}  // namespace vemosim

// The C library's ways to open a file by name. Programs reach them through
// the dynamic symbol table; every path but the few above goes on unchanged.

#define VEMOSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

mode_t ModeArg(int flags, va_list ap)
{
    const bool hasMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return hasMode ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// The C library declares the path never null; a program may pass one all
// the same, and then gets the kernel's EFAULT.
__attribute__((noinline)) bool Absolute(const char *path)
{
    return path != nullptr && path[0] == '/';
}

using OpenatFn = int (*)(int, const char *, int, ...);
OpenatFn g_realOpenat;
OpenatFn g_realOpenat64;
vemosim::OpenFn g_realOpen64;
vemosim::FopenFn g_realFopen64;

// openat or openat64: a served absolute path, else the C library's own.
int OpenatThrough(OpenatFn *slot, const char *name, int dirfd, const char *path, int flags, mode_t mode)
{
    int fd = -1;
    if (Absolute(path) && vemosim::NetOpen(path, flags, &fd)) return fd;
    const auto real = vemosim::Real(slot, name);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    vemosim::BeforeWriteOpen(dirfd, path, flags);
    fd = real(dirfd, path, flags, mode);
    vemosim::AfterOpen(fd, flags);
    return fd;
}

}  // namespace

VEMOSIM_EXPORT int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    int fd = -1;
    if (vemosim::NetOpen(path, flags, &fd)) return fd;
    vemosim::BeforeWriteOpen(AT_FDCWD, path, flags);
    fd = vemosim::RealOpen(path, flags, mode);
    vemosim::AfterOpen(fd, flags);
    return fd;
}

VEMOSIM_EXPORT int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    int fd = -1;
    if (vemosim::NetOpen(path, flags, &fd)) return fd;
    const auto real = vemosim::Real(&g_realOpen64, "open64");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    vemosim::BeforeWriteOpen(AT_FDCWD, path, flags);
    fd = real(path, flags, mode);
    vemosim::AfterOpen(fd, flags);
    return fd;
}

VEMOSIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenatThrough(&g_realOpenat, "openat", dirfd, path, flags, mode);
}

VEMOSIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenatThrough(&g_realOpenat64, "openat64", dirfd, path, flags, mode);
}

// The checking variants of fortified programs (open without a mode).
VEMOSIM_EXPORT int __open_2(const char *path, int flags)
{
    return open(path, flags);
}

VEMOSIM_EXPORT int __open64_2(const char *path, int flags)
{
    return open64(path, flags);
}

VEMOSIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return openat(dirfd, path, flags);
}

VEMOSIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return openat64(dirfd, path, flags);
}

// creat opens inside the C library, out of the hooks' reach.
VEMOSIM_EXPORT int creat(const char *path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

VEMOSIM_EXPORT int creat64(const char *path, mode_t mode)
{
    return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

namespace {

// The open flags of a stream's mode ("r", "w+", "ae", ...).
int StreamFlags(const char *mode)
{
    if (mode == nullptr) return O_RDONLY;
    int flags = O_RDONLY;
    if (mode[0] == 'w' || mode[0] == 'a') flags = O_WRONLY;
    if (std::strchr(mode, '+') != nullptr) flags = O_RDWR;
    if (mode[0] == 'w') flags |= O_TRUNC;
    if (std::strchr(mode, 'e') != nullptr) flags |= O_CLOEXEC;
    return flags;
}

// stdio opens files inside the C library, out of the hooks' reach: a served
// path is opened here and handed to a stream.
FILE *ServedStream(const char *path, const char *mode, bool *served)
{
    *served = false;
    if (mode == nullptr) return nullptr;
    const int flags = StreamFlags(mode) & ~O_TRUNC;
    int fd = -1;
    if (!vemosim::NetOpen(path, flags, &fd)) return nullptr;
    *served = true;
    if (fd < 0) return nullptr;
    FILE *fp = ::fdopen(fd, mode);
    if (fp == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return fp;
}

}  // namespace

VEMOSIM_EXPORT FILE *fopen(const char *path, const char *mode)
{
    bool served = false;
    FILE *fp = ServedStream(path, mode, &served);
    if (served) return fp;
    vemosim::BeforeWriteOpen(AT_FDCWD, path, StreamFlags(mode));
    const auto real = vemosim::Real(&vemosim::g_realFopen, "fopen");
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return real(path, mode);
}

VEMOSIM_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    bool served = false;
    FILE *fp = ServedStream(path, mode, &served);
    if (served) return fp;
    vemosim::BeforeWriteOpen(AT_FDCWD, path, StreamFlags(mode));
    const auto real = vemosim::Real(&g_realFopen64, "fopen64");
    if (real == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return real(path, mode);
}
