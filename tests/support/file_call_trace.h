// Traces a piece of work call by call and records its file calls that make
// a file durable or put it in place: opens that create, fsyncs (with the
// path the descriptor was opened by) and renames, in their order. A caller
// may act at the entry of each such call, before the call itself happens
// (as another process would, at that very point).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "traced_run.h"

namespace testsupport {

// One file call: what ("open excl" or "open plain" for an open that creates,
// "fsync" for fsync and fdatasync, "rename", "unlink"), its path (and a rename's
// target), its result (a negative errno on failure).
struct Call {
    std::string what;
    std::string path;
    std::string to;
    long result = 0;
};

// Runs fn in a traced child to its end and returns its file calls in their
// order; atEntry, when given, runs at the entry of each (the call's result
// not known yet). fail is set when the tracing failed or fn did not return 0.
inline std::vector<Call> FileCalls(const std::function<int()> &fn, std::string *fail,
                                   const std::function<void(const Call &)> &atEntry = nullptr)
{
    std::vector<Call> calls;
    const pid_t pid = StartTraced(fn);
    if (pid < 0) {
        *fail = "cannot trace";
        return calls;
    }
    int status = 0;
    std::map<long, std::string> paths;  // descriptor -> the path it was opened by
    Call pending;
    std::string opening;  // the path of an open in progress
    long deliver = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(deliver)) != 0) break;
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid) break;
        if (WIFEXITED(status)) {
            if (WEXITSTATUS(status) != 0) *fail = "the traced work ended with " + std::to_string(WEXITSTATUS(status));
            return calls;
        }
        if (WIFSIGNALED(status)) {
            *fail = "the traced work was killed by " + std::to_string(WTERMSIG(status));
            return calls;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof info), &info) <= 0) break;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            const auto *a = info.entry.args;
            pending = Call{};
            opening.clear();
            switch (static_cast<long>(info.entry.nr)) {
            case SYS_openat:
                opening = ChildString(pid, a[1]);
                if ((a[2] & O_CREAT) != 0) pending = {(a[2] & O_EXCL) != 0 ? "open excl" : "open plain", opening, "", 0};
                break;
            case SYS_fsync:
            case SYS_fdatasync:
                pending = {"fsync", paths.count(static_cast<long>(a[0])) != 0 ? paths[static_cast<long>(a[0])] : "?", "", 0};
                break;
#ifdef SYS_rename
            case SYS_rename:
                pending = {"rename", ChildString(pid, a[0]), ChildString(pid, a[1]), 0};
                break;
#endif
            case SYS_renameat:
            case SYS_renameat2:
                pending = {"rename", ChildString(pid, a[1]), ChildString(pid, a[3]), 0};
                break;
#ifdef SYS_unlink
            case SYS_unlink:
                pending = {"unlink", ChildString(pid, a[0]), "", 0};
                break;
#endif
            case SYS_unlinkat:
                pending = {"unlink", ChildString(pid, a[1]), "", 0};
                break;
            default: break;
            }
            if (!pending.what.empty() && atEntry) atEntry(pending);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            const long rval = static_cast<long>(info.exit.rval);
            if (!opening.empty() && rval >= 0) paths[rval] = opening;
            if (!pending.what.empty()) {
                pending.result = rval;
                calls.push_back(pending);
            }
            pending = Call{};
            opening.clear();
        }
    }
    ::kill(pid, SIGKILL);
    WaitExit(pid);
    *fail = "tracing stopped";
    return calls;
}

}  // namespace testsupport
