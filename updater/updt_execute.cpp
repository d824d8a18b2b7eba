// How the driver runs outside commands and judges their result: through the
// shell, or straight from an argument list when the words carry paths from
// the command line or the package.
#include <sys/wait.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "slib/process.h"
#include "updater.h"

namespace {

// Exit status of a wait status; a command ended by a signal counts as 128 + signal.
int CommandStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// The command as it would be written for the shell: each word as it is when
// the shell would leave it so, else in double quotes.
std::string ShellWords(const char *const argv[])
{
    std::string shown;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (i > 0) shown += ' ';
        const char *word = argv[i];
        const bool plain = *word != '\0' && std::strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_@%+=:,./-") == std::strlen(word);
        if (plain) {
            shown += word;
            continue;
        }
        shown += '"';
        for (const char *c = word; *c != '\0'; ++c) {
            if (std::strchr("\"\\$`", *c) != nullptr) shown += '\\';
            shown += *c;
        }
        shown += '"';
    }
    return shown;
}

// A command's output goes nowhere, as on the appliance, where no one
// watches the updater's terminal: dd's record counts must not land on the
// screen of a person who runs the updater by hand. Its environment is ours:
// the shell finds its commands through PATH. What the updater printed so far
// is written out first, so that it comes before anything the command does.
slib::ProgramOptions Quiet()
{
    slib::ProgramOptions options;
    options.stdio = slib::ProgramStdio::kOutputToNull;
    options.flushStdio = true;
    // As the shell reports a command it cannot execute.
    options.cannotExecStatus = 127;
    return options;
}

// Starts path with argv, its output sent nowhere, and waits for it; with
// `asShell`, as system() runs the shell. Returns its wait status (127 as
// exit status when it cannot be executed), or -1 when it could not be
// started or waited for.
int RunAndWait(const char *path, const char *const argv[], bool asShell)
{
    slib::ProgramOptions options = Quiet();
    options.shellSignals = asShell;
    const slib::ProgramResult run = slib::RunProgram(path, argv, options);
    return run.outcome == slib::ProgramResult::Outcome::kWaited ? run.waitStatus : -1;
}

}  // namespace

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr) return -1;
    const char *const argv[] = {"sh", "-c", szCmd, nullptr};
    const int status = RunAndWait("/bin/sh", argv, true);
    if (status == -1) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", szCmd, -1);
        return -1;
    }
    const int ret = CommandStatus(status);
    if (ret != 0) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", szCmd, ret);
        return -1;
    }
    return 0;
}

int UPDTExecuteArgvAs(const char *func, int line, const char *shown, const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) return -1;
    const int status = RunAndWait(argv[0], argv, false);
    const int ret = status == -1 ? -1 : CommandStatus(status);
    if (ret == 0) return 0;
    const std::string words = shown == nullptr ? ShellWords(argv) : std::string();
    syslog(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", func != nullptr ? func : "", line,
           shown != nullptr ? shown : words.c_str(), ret);
    return -1;
}

int UPDTExecuteArgv(const char *const argv[])
{
    return UPDTExecuteArgvAs(__func__, __LINE__, nullptr, argv);
}

int UPDTReadCommandLine(const char *const argv[], char *szLine, int cbLine)
{
    if (cbLine <= 0 || argv == nullptr) return -1;
    slib::ProgramOptions options = Quiet();
    options.stdio = slib::ProgramStdio::kFirstLine;
    options.firstLineMax = static_cast<size_t>(cbLine) - 1;
    const slib::ProgramResult run = slib::RunProgram(argv[0], argv, options);
    if (run.outcome == slib::ProgramResult::Outcome::kNotStarted) return -1;
    // The line ends at its first NUL byte, if the program wrote one.
    std::memcpy(szLine, run.firstLine.data(), run.firstLine.size());
    szLine[run.firstLine.size()] = '\0';
    return static_cast<int>(std::strlen(szLine));
}
