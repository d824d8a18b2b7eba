// Signalling a daemon named by its pid file, without a shell and without
// hitting some other process: a stale pid file may name a pid that the
// kernel has since given to another program, or hold 0 or 1, and a kill(2)
// of 0 or -1 would reach whole process groups.
#ifndef SLIB_DAEMON_SIGNAL_H
#define SLIB_DAEMON_SIGNAL_H

#include <sys/types.h>

#include <initializer_list>
#include <string_view>

namespace slib {

enum class DaemonSignal {
    kSent,     // the daemon got the signal
    kGone,     // no process has the pid (or it has already ended)
    kRefused,  // pid 0, 1 or the caller, or a process running another program: not signalled
    kFailed,   // the signal could not be sent (errno)
};

// Sends sig to pid when that process runs a program file whose name is one
// of programs (its /proc/<pid>/exe, so neither argv[0] nor the name a
// process gives itself counts; a program replaced on disk since it started
// still counts). Where the kernel has process descriptors, the process is
// pinned before the check, so that a pid reused between the check and the
// signal is never signalled.
DaemonSignal SignalDaemon(pid_t pid, int sig, std::initializer_list<std::string_view> programs);

}  // namespace slib

#endif
