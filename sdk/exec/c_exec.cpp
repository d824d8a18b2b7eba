// Starts another program of the appliance and waits for it. No shell is ever
// involved: the path and the arguments reach the program exactly as given,
// so a user name or share name passed as an argument is never parsed as
// shell syntax.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "slib/exec.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

// A disposition of SIGCHLD that makes the kernel reap children on its own
// would lose the exit status we wait for. Both forms do that on Linux: the
// SA_NOCLDWAIT flag and SIG_IGN. For the length of one call the handling is
// made to keep the status and is restored afterwards, whatever the outcome.
class ChildStatusKept {
public:
    ChildStatusKept()
    {
        if (sigaction(SIGCHLD, nullptr, &saved_) != 0) {
            return;
        }
        const bool ignored = saved_.sa_handler == SIG_IGN && (saved_.sa_flags & SA_SIGINFO) == 0;
        if ((saved_.sa_flags & SA_NOCLDWAIT) == 0 && !ignored) {
            return;
        }
        struct sigaction keep = saved_;
        keep.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) {
            keep.sa_handler = SIG_DFL;
        }
        changed_ = sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~ChildStatusKept()
    {
        if (changed_) {
            sigaction(SIGCHLD, &saved_, nullptr);
        }
    }
    ChildStatusKept(const ChildStatusKept &) = delete;
    ChildStatusKept &operator=(const ChildStatusKept &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// Runs in the forked child and never returns. The started program must not
// inherit our terminal, our configuration locks, our session, our working
// directory or our environment.
[[noreturn]] void StartProgram(const char *szPath, char *const argv[])
{
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // With a closed standard descriptor the open may have returned one
        // of 0-2 itself; that one is now in use and stays.
        if (devNull > STDERR_FILENO) {
            close(devNull);
        }
    }
    SLIBFileLockCloseAll();
    setsid();
    if (chdir("/") != 0) {
        _exit(255);
    }
    char *const noEnvironment[] = {nullptr};
    execve(szPath, argv, noEnvironment);
    // _exit, not exit: the child shares the parent's stdio buffers and
    // atexit handlers, which must run once, in the parent.
    _exit(255);
}

}  // namespace

extern "C" int SLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                         const char *szArg4)
{
    if (szPath == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The list ends at the first null argument; later ones are not passed.
    const char *argv[6] = {szPath};
    int argc = 1;
    for (const char *arg : {szArg1, szArg2, szArg3, szArg4}) {
        if (arg == nullptr) {
            break;
        }
        argv[argc++] = arg;
    }
    argv[argc] = nullptr;

    int result = -1;
    {
        const ChildStatusKept keep;
        const pid_t pid = fork();
        if (pid == 0) {
            StartProgram(szPath, const_cast<char *const *>(argv));
        }
        if (pid > 0) {
            int status = 0;
            pid_t waited;
            // A signal handled while we wait must not make us give up and
            // leave the child running behind us.
            do {
                waited = waitpid(pid, &status, 0);
            } while (waited < 0 && errno == EINTR);
            if (waited < 0) {
                // ECHILD: a SIGCHLD handler of the caller collected it first.
                result = errno == ECHILD ? 0 : -1;
            } else if (WIFEXITED(status)) {
                result = WEXITSTATUS(status);
            }
        }
    }
    if (result == -1) {
        SLIB_ERR_SET(SLIB_ERR_EXEC);
    }
    return result;
}
