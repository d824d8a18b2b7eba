// Runs a piece of work in a child traced system call by system call and
// kills it (SIGKILL) at the entry of a chosen file-changing call, which
// thus never happens: the files are left as the calls before it made them,
// as a power cut or a killed process leaves them. The same work in the
// same state makes the same calls, so a number names the same point every
// time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace testsupport {

// The exit status of a child, 128 + N when signal N ended it, -1 when it
// cannot be waited for.
inline int WaitExit(pid_t pid)
{
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// System calls that change a file or a directory.
inline bool ChangesFiles(const __ptrace_syscall_info &info)
{
    const auto *a = info.entry.args;
    switch (static_cast<long>(info.entry.nr)) {
#ifdef SYS_open
    case SYS_open:
        return (a[1] & (O_CREAT | O_TRUNC)) != 0;
#endif
    case SYS_openat:
        return (a[2] & (O_CREAT | O_TRUNC)) != 0;
#ifdef SYS_creat
    case SYS_creat:
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
#ifdef SYS_chmod
    case SYS_chmod:
#endif
#ifdef SYS_link
    case SYS_link:
#endif
#ifdef SYS_symlink
    case SYS_symlink:
#endif
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlinkat:
    case SYS_ftruncate:
    case SYS_truncate:
    case SYS_fallocate:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_linkat:
    case SYS_symlinkat:
        return true;
    default:
        return false;
    }
}

struct Traced {
    int fileOps = 0;      // file-changing calls it came to (the last one not made when killed)
    bool killed = false;  // killed before its call number killBefore
    int status = -1;      // exit status when it ended by itself
    std::string error;    // the tracing itself failed
};

// A kind of system call a traced run counts (ChangesFiles, or a test's own).
using CallFilter = bool (*)(const __ptrace_syscall_info &info);

// fn runs in a forked child; killBefore 0 never kills (and counts the
// calls). counts says which calls are counted, and thus where it can be
// killed.
inline Traced RunTraced(const std::function<int()> &fn, int killBefore, CallFilter counts = ChangesFiles)
{
    Traced t;
    const pid_t pid = ::fork();
    if (pid < 0) {
        t.error = "fork";
        return t;
    }
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(120);
        ::raise(SIGSTOP);
        _exit(fn());
    }
    int status = 0;
    auto fail = [&](const char *what) {
        t.error = std::string(what) + ": " + std::strerror(errno);
        ::kill(pid, SIGKILL);
        WaitExit(pid);
        return t;
    };
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return fail("the child did not stop");
    // Should this process die, the child goes too instead of running on with its locks.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        return fail("PTRACE_SETOPTIONS");
    }
    long deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(deliver)) != 0) {
            return fail("PTRACE_SYSCALL");
        }
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) return fail("waitpid");
        if (WIFEXITED(status)) {
            t.status = WEXITSTATUS(status);
            return t;
        }
        if (WIFSIGNALED(status)) {
            t.status = 128 + WTERMSIG(status);
            return t;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0) {
            return fail("PTRACE_GET_SYSCALL_INFO");
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY || !counts(info)) continue;
        if (++t.fileOps == killBefore) {
            ::kill(pid, SIGKILL);
            t.killed = WaitExit(pid) == 128 + SIGKILL;
            return t;
        }
    }
}

// A NUL-terminated string of the traced child's memory (at most 4096 bytes).
inline std::string ChildString(pid_t pid, unsigned long long addr)
{
    std::string out;
    char buf[256];
    while (out.size() < 4096) {
        iovec local{buf, sizeof buf};
        iovec remote{reinterpret_cast<void *>(addr + out.size()), sizeof buf};
        const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) break;
        const size_t len = strnlen(buf, static_cast<size_t>(n));
        out.append(buf, len);
        if (len < static_cast<size_t>(n)) break;
    }
    return out;
}

// Runs fn in a traced child to its end and counts its opens (open or
// openat, any flags) of path; -1 when the tracing failed or fn did not
// return 0.
// Forks a child that runs fn under this process's trace, stopped before it
// begins, with system-call stops marked and the child killed should this
// process die. Its pid, or -1 (nothing left running) when it cannot be had.
inline pid_t StartTraced(const std::function<int()> &fn)
{
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(120);
        ::raise(SIGSTOP);
        _exit(fn());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        ::kill(pid, SIGKILL);
        WaitExit(pid);
        return -1;
    }
    return pid;
}

inline int CountOpens(const std::function<int()> &fn, const std::string &path)
{
    const pid_t pid = StartTraced(fn);
    if (pid < 0) return -1;
    int status = 0;
    int opens = 0;
    long deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(deliver)) != 0) break;
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? opens : -1;
        if (WIFSIGNALED(status)) return -1;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0) break;
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        const long nr = static_cast<long>(info.entry.nr);
        unsigned long long name = 0;
        if (nr == SYS_openat) name = info.entry.args[1];
#ifdef SYS_open
        if (nr == SYS_open) name = info.entry.args[0];
#endif
        if (name != 0 && ChildString(pid, name) == path) ++opens;
    }
    ::kill(pid, SIGKILL);
    WaitExit(pid);
    return -1;
}

}  // namespace testsupport
