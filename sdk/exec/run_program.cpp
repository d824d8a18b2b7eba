// The one fork, exec and wait of the code base.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "owner/owner.h"
#include "slib/file.h"
#include "slib/process.h"

namespace slib {

namespace {

// A disposition of SIGCHLD that makes the kernel reap children on its own
// would lose the exit status we wait for. Both forms do that on Linux: the
// SA_NOCLDWAIT flag and SIG_IGN (inherited, for instance, from whoever
// started the process). For the length of one call the handling is made to
// keep the status and is restored afterwards, whatever the outcome.
class ChildStatusKept {
public:
    ChildStatusKept()
    {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        const bool ignored = saved_.sa_handler == SIG_IGN && (saved_.sa_flags & SA_SIGINFO) == 0;
        if ((saved_.sa_flags & SA_NOCLDWAIT) == 0 && !ignored) return;
        struct sigaction keep = saved_;
        keep.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) keep.sa_handler = SIG_DFL;
        changed_ = ::sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~ChildStatusKept()
    {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildStatusKept(const ChildStatusKept &) = delete;
    ChildStatusKept &operator=(const ChildStatusKept &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// While a shell runs a command, its caller treats the terminal's interrupt
// and quit keys as system() makes it do: it ignores them, and the command
// gets them as the caller had them. SIGCHLD waits until the wait is over.
class ShellSignals {
public:
    explicit ShellSignals(bool active) : active_(active)
    {
        if (!active_) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &interrupt_);
        ::sigaction(SIGQUIT, &ignore, &quit_);
        sigset_t child;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &child, &mask_);
    }
    ~ShellSignals() { Restore(); }
    ShellSignals(const ShellSignals &) = delete;
    ShellSignals &operator=(const ShellSignals &) = delete;
    // Also in the forked child, before the exec.
    void Restore() const
    {
        if (!active_) return;
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
        ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    bool active_;
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
    sigset_t mask_ {};
};

// The standard descriptors of the forked child. Only calls that are safe
// after a fork.
void ArrangeStdio(ProgramStdio stdio, int lineWriter)
{
    if (stdio == ProgramStdio::kFirstLine) {
        // The pipe is close-on-exec; its end may already be 1 (the caller
        // had no standard output), where dup2 would leave that flag set.
        if (lineWriter == STDOUT_FILENO) {
            ::fcntl(lineWriter, F_SETFD, 0);
        } else {
            ::dup2(lineWriter, STDOUT_FILENO);
        }
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull < 0) return;
    if (stdio == ProgramStdio::kNull) ::dup2(devNull, STDIN_FILENO);
    if (stdio != ProgramStdio::kFirstLine) ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    // With a closed standard descriptor the open may have returned one of
    // 0-2 itself; that one is now in use and stays.
    if (devNull > STDERR_FILENO) ::close(devNull);
}

// Runs in the forked child and never returns.
[[noreturn]] void StartProgram(const char *path, const char *const argv[], const ProgramOptions &options,
                               const ShellSignals &signals, int lineWriter)
{
    signals.Restore();
    ArrangeStdio(options.stdio, lineWriter);
    if (options.closeLockFiles) SLIBFileLockCloseAll();
    if (options.newSession) ::setsid();
    if (options.rootDirectory && ::chdir("/") != 0) ::_exit(options.cannotExecStatus);
    char *const *args = const_cast<char *const *>(argv);
    if (options.emptyEnvironment) {
        char *const noEnvironment[] = {nullptr};
        ::execve(path, args, noEnvironment);
    } else {
        ::execv(path, args);
    }
    // _exit, not exit: the child shares the parent's stdio buffers and
    // atexit handlers, which must run once, in the parent.
    ::_exit(options.cannotExecStatus);
}

// The output up to and including its first newline, at most `max` bytes.
// What follows in the pipe is of no interest and is left unread.
std::string ReadFirstLine(int fd, size_t max)
{
    std::string line;
    char chunk[512];
    while (line.size() < max) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, max - line.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto *newline = static_cast<const char *>(std::memchr(chunk, '\n', static_cast<size_t>(n)));
        if (newline != nullptr) {
            line.append(chunk, static_cast<size_t>(newline - chunk) + 1);
            break;
        }
        line.append(chunk, static_cast<size_t>(n));
    }
    return line;
}

}  // namespace

ProgramResult RunProgram(const char *path, const char *const argv[], const ProgramOptions &options)
{
    ProgramResult result;
    if (path == nullptr || argv == nullptr) {
        result.error = EINVAL;
        return result;
    }
    const ChildStatusKept keep;
    const ShellSignals signals(options.shellSignals);

    owner::UniqueFd lineReader;
    owner::UniqueFd lineWriter;
    if (options.stdio == ProgramStdio::kFirstLine) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            result.error = errno;
            return result;
        }
        lineReader.reset(ends[0]);
        lineWriter.reset(ends[1]);
    }

    if (options.flushStdio) std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) StartProgram(path, argv, options, signals, lineWriter.get());
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    // Ours closed, the program's end is the only writer left: its end of
    // output is the end of the pipe.
    lineWriter.reset();
    if (lineReader) {
        result.firstLine = ReadFirstLine(lineReader.get(), options.firstLineMax);
        lineReader.reset();
    }

    int status = 0;
    pid_t waited;
    // A signal handled while we wait must not make us give up on the
    // program and leave it running behind us.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        result.outcome = ProgramResult::Outcome::kNotWaited;
        result.error = errno;
        return result;
    }
    result.outcome = ProgramResult::Outcome::kWaited;
    result.waitStatus = status;
    return result;
}

}  // namespace slib
