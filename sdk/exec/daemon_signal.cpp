// Signals a daemon by pid after checking which program the process runs
// (daemon_signal.h).
#include "daemon_signal.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "owner/owner.h"

namespace {

constexpr std::string_view kDeleted = " (deleted)";

enum class Program { kMatches, kOther, kGone };

Program Check(pid_t pid, std::initializer_list<std::string_view> programs)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n < 0 && errno == ENOENT) return Program::kGone;  // ended (a zombie has no program either)
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return Program::kOther;  // a kernel thread
    std::string_view program(target, static_cast<size_t>(n));
    if (program.ends_with(kDeleted)) program.remove_suffix(kDeleted.size());
    const size_t slash = program.rfind('/');
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    for (const std::string_view name : programs) {
        if (program == name) return Program::kMatches;
    }
    return Program::kOther;
}

slib::DaemonSignal Outcome(Program program)
{
    return program == Program::kGone ? slib::DaemonSignal::kGone : slib::DaemonSignal::kRefused;
}

}  // namespace

namespace slib {

DaemonSignal SignalDaemon(pid_t pid, int sig, std::initializer_list<std::string_view> programs)
{
    if (pid <= 1 || pid == ::getpid()) return DaemonSignal::kRefused;
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    const owner::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        // The descriptor holds on to the process that has the pid now: if it
        // runs the daemon's program, that one gets the signal or none does.
        const Program program = Check(pid, programs);
        if (program != Program::kMatches) return Outcome(program);
        if (::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0) return DaemonSignal::kSent;
        return errno == ESRCH ? DaemonSignal::kGone : DaemonSignal::kFailed;
    }
    if (errno == ESRCH) return DaemonSignal::kGone;
    if (errno != ENOSYS) return DaemonSignal::kFailed;
#endif
    const Program program = Check(pid, programs);
    if (program != Program::kMatches) return Outcome(program);
    if (::kill(pid, sig) == 0) return DaemonSignal::kSent;
    return errno == ESRCH ? DaemonSignal::kGone : DaemonSignal::kFailed;
}

}  // namespace slib
