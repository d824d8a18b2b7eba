// Shared by the crontab tests: the crontab as the appliance ships it, roots
// ready for Debian's cron, and waits on what cron does (its log lines, the
// files its jobs make), each bounded by a generous guard only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "appliance_root.h"
#include "temp_dir.h"

namespace crontest {

// Lines of a system crontab that are not jobs: they must come through every
// change byte for byte.
inline constexpr const char *kHeader =
    "# /etc/crontab: system-wide crontab\n"
    "SHELL=/bin/sh\n"
    "PATH=/usr/vemo/bin:/usr/local/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin\n"
    "MAILTO=\"\"\n"
    "\n"
    "#minute\thour\tmday\tmonth\twday\twho\tcommand\n";

// How long a wait on cron may take before the test gives up. cron acts on
// minute boundaries, so a change may take a minute to be read and another
// for a job to run; this is a guard against a hang, never an expectation.
inline constexpr auto kGuard = std::chrono::minutes(4);

// What Debian's cron needs of a root besides its crontab: the account root
// (the root must have accounts), its spool and drop-in folders, "/run" for
// its reboot marker, and a PAM configuration that lets its jobs run.
inline void PrepareForCron(const testsupport::ApplianceRoot &root)
{
    namespace fs = std::filesystem;
    fs::create_directories(root.host("/etc/cron.d"));
    fs::create_directories(root.host("/var/spool/cron/crontabs"));
    fs::create_directories(root.host("/run"));
    fs::create_directories(root.host("/etc/pam.d"));
    const char *permit = "auth required pam_permit.so\naccount required pam_permit.so\n"
                         "session required pam_permit.so\n";
    testsupport::WriteFile(root.host("/etc/pam.d/cron"), permit);
    testsupport::WriteFile(root.host("/etc/pam.d/other"), permit);
}

// Inside: gives the crontab and cron's folders an old time, fixed and far
// from now. cron reads its files again when their newest time changes, to
// the second; with these old times any rewrite is a change, even in the
// second cron started.
inline bool AgeCronFiles()
{
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char *path : {"/etc/crontab", "/etc/cron.d", "/var/spool/cron/crontabs"}) {
        if (::utimensat(AT_FDCWD, path, old, 0) != 0) return false;
    }
    return true;
}

// Inside: starts Debian's cron in the foreground, logging every job's start
// and end to the system log. -1 when it cannot be started.
inline pid_t StartCron()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(126);
        ::execl("/usr/sbin/cron", "cron", "-f", "-L", "15", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Inside: waits until the captured system log holds text (from byte `from`
// on), watching the file for writes. Returns the offset just after the
// text, or std::string::npos when the guard ran out.
inline size_t WaitForLog(const std::string &text, size_t from = 0)
{
    const char *path = "/var/log/messages";
    const int in = ::inotify_init1(IN_CLOEXEC);
    if (in < 0 || ::inotify_add_watch(in, path, IN_MODIFY) < 0) {
        if (in >= 0) ::close(in);
        return std::string::npos;
    }
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    size_t found = std::string::npos;
    for (;;) {
        const std::string log = testsupport::ReadFile(path);
        const size_t at = log.size() > from ? log.find(text, from) : std::string::npos;
        if (at != std::string::npos) {
            found = at + text.size();
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            if (::read(in, events, sizeof events) < 0) break;
        }
    }
    ::close(in);
    return found;
}

// Inside: waits until the file exists (made or moved into its folder).
inline bool WaitForFile(const std::string &path)
{
    const std::string dir = std::filesystem::path(path).parent_path().string();
    const int in = ::inotify_init1(IN_CLOEXEC);
    if (in < 0 || ::inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        if (in >= 0) ::close(in);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    bool exists = false;
    for (;;) {
        if (::access(path.c_str(), F_OK) == 0) {
            exists = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{in, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            if (::read(in, events, sizeof events) < 0) break;
        }
    }
    ::close(in);
    return exists;
}

// Inside: ends a daemon the test started (SIGTERM; SIGKILL if it has not
// ended within the guard) and collects it. Returns how it ended.
inline std::string Stop(pid_t pid)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) <= 0) ::kill(pid, SIGKILL);
        ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return "not collected";
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace crontest
