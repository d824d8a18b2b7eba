// Starts another program of the appliance and waits for it. No shell is ever
// involved: the path and the arguments reach the program exactly as given,
// so a user name or share name passed as an argument is never parsed as
// shell syntax.
#include <sys/wait.h>

#include <cerrno>
#include <initializer_list>

#include "slib/exec.h"
#include "slib/process.h"
#include "slib_module.h"

namespace {

// What the started program must not inherit: our terminal, our
// configuration locks, our session, our working directory and our
// environment.
slib::ProgramOptions CleanState()
{
    slib::ProgramOptions options;
    options.stdio = slib::ProgramStdio::kNull;
    options.closeLockFiles = true;
    options.newSession = true;
    options.rootDirectory = true;
    options.emptyEnvironment = true;
    // The value -1 given to the exit call.
    options.cannotExecStatus = 255;
    return options;
}

int Result(const slib::ProgramResult &run)
{
    switch (run.outcome) {
    case slib::ProgramResult::Outcome::kWaited:
        return WIFEXITED(run.waitStatus) ? WEXITSTATUS(run.waitStatus) : -1;
    case slib::ProgramResult::Outcome::kNotWaited:
        // ECHILD: a SIGCHLD handler of the caller collected it first.
        return run.error == ECHILD ? 0 : -1;
    case slib::ProgramResult::Outcome::kNotStarted:
        break;
    }
    return -1;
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

    const int result = Result(slib::RunProgram(szPath, argv, CleanState()));
    if (result == -1) {
        SLIB_ERR_SET(SLIB_ERR_EXEC);
    }
    return result;
}
