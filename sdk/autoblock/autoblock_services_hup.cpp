// Tells the FTP server to read its settings again (SIGHUP).
//
// The FTP server's processes are found in /proc, without a shell: a process
// is the FTP server when the program it runs is a file named "ftpd" (its
// /proc/<pid>/exe link; the name a process gives itself or its argv[0]
// neither hides nor imitates one). Process 0 and 1 and this process are
// never signalled, whatever they run. Where the kernel offers process
// descriptors, the process is pinned first and checked again, so that a pid
// reused between the check and the signal cannot be signalled.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "owner/owner.h"
#include "slib/autoblock.h"
#include "slib_module.h"

namespace {

constexpr std::string_view kServerName = "ftpd";
constexpr std::string_view kDeleted = " (deleted)";

// A /proc entry that names a process: decimal digits only.
pid_t PidOf(const char *name)
{
    if (*name < '1' || *name > '9') return 0;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(name, &end, 10);
    if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

bool IsFtpServer(pid_t pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;  // a kernel thread, or gone
    std::string_view program(target, static_cast<size_t>(n));
    // A server still running the program that an update has replaced.
    if (program.ends_with(kDeleted)) program.remove_suffix(kDeleted.size());
    const size_t slash = program.rfind('/');
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    return program == kServerName;
}

// true when the signal was sent.
bool Hup(pid_t pid)
{
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const owner::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        // The descriptor holds on to the process that has the pid now: if it
        // is still the FTP server, that one gets the signal or none does.
        if (!IsFtpServer(pid)) return false;
        return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGHUP, nullptr, 0) == 0;
    }
    if (errno != ENOSYS) return false;
#endif
    return ::kill(pid, SIGHUP) == 0;
}

}  // namespace

extern "C" int VEMOAutoBlockServicesHup(void)
{
    const pid_t self = ::getpid();
    int signalled = 0;
    const owner::UniqueDir proc(::opendir("/proc"));
    if (proc) {
        while (const dirent *entry = ::readdir(proc.get())) {
            const pid_t pid = PidOf(entry->d_name);
            if (pid <= 1 || pid == self || !IsFtpServer(pid)) continue;
            if (Hup(pid)) ++signalled;
        }
    }
    if (signalled == 0) SLIB_LOG("Failed to hup ftpd");
    return signalled;
}
