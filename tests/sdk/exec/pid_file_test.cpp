// Pid files and the signal to the system daemon: real files, and a real
// process in the daemon's place inside the virtual appliance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "inside.h"
#include "slib/err.h"
#include "slib/exec.h"
#include "temp_dir.h"

using testsupport::ApplianceRoot;

namespace {

TEST(ProcPidFileRead, ReadsTheNumberAtTheStartOfTheFile)
{
    struct Case {
        const char *content;
        int pid;
    };
    const std::vector<Case> cases = {
        {"123\n", 123},
        {"123", 123},
        {"  42\n", 42},
        {"\n7\n", 7},
        {"12abc\n", 12},
        {"1\n2\n", 1},
        {"2147483647\n", INT_MAX},
        {"abc\n", 0},
        {"", 0},
        {"\n", 0},
        // What would wrap around into another process id counts as no number.
        {"-1\n", 0},
        {"-5\n", 0},
        {"+5\n", 0},
        {"2147483648\n", 0},
        {"4294967297\n", 0},
        {"99999999999999999999999\n", 0},
    };
    testsupport::TempDir dir;
    for (const Case &c : cases) {
        testsupport::WriteFile(dir.file("x.pid"), c.content);
        EXPECT_EQ(SLIBProcPidFileRead(dir.file("x.pid").c_str()), c.pid) << '"' << c.content << '"';
    }
}

TEST(ProcPidFileRead, MissingFileOrNullPathGivesMinusOne)
{
    testsupport::TempDir dir;
    EXPECT_EQ(SLIBProcPidFileRead(dir.file("missing.pid").c_str()), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_OPEN);
    EXPECT_EQ(SLIBProcPidFileRead(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

// Starts a stand-in daemon, writes the pid file from its template ("%d" is
// the daemon's pid; null leaves no pid file), signals, and tells how the
// daemon fared.
std::string SignalStandIn(const char *pidFileTemplate, int sig)
{
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::unlink(SZF_SCEMD_PID);
    if (pidFileTemplate != nullptr) {
        std::string content = pidFileTemplate;
        if (const size_t at = content.find("%d"); at != std::string::npos) {
            content.replace(at, 2, std::to_string(daemon));
        }
        testsupport::WriteFile(SZF_SCEMD_PID, content);
    }
    VEMOScemdSignal(sig);
    ::usleep(200 * 1000);
    int status = 0;
    if (::waitpid(daemon, &status, WNOHANG) == 0) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, &status, 0);
        return "running";
    }
    return WIFSIGNALED(status) ? "got signal " + std::to_string(WTERMSIG(status)) : "ended";
}

TEST(ScemdSignal, SignalsTheProcessOfThePidFile)
{
    ApplianceRoot root;
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1}) {
        for (const char *pidFile : {"%d\n", "%d"}) {
            EXPECT_EQ(testinside::Run(root, [&] { return SignalStandIn(pidFile, sig); }),
                      "got signal " + std::to_string(sig));
        }
    }
}

TEST(ScemdSignal, SendsNothingWithoutAProcessId)
{
    // 0 and -1 must not reach kill(2): they mean "our process group" and
    // "every process"; either would end the stand-in, or the caller itself.
    ApplianceRoot root;
    for (const char *pidFile : {"0\n", "garbage\n", "", "-1\n", "4294967295\n", static_cast<const char *>(nullptr)}) {
        EXPECT_EQ(testinside::Run(root, [&] { return SignalStandIn(pidFile, SIGTERM); }), "running")
            << (pidFile ? pidFile : "no pid file");
    }
}

TEST(PrintBanner, PrintsTheCopyrightLineWithTheYear)
{
    ApplianceRoot root;
    for (int year : {2009, 2024, 7}) {
        const std::string out = testinside::Run(root, [&] {
            std::fflush(stdout);
            std::FILE *capture = std::tmpfile();
            const int saved = ::dup(STDOUT_FILENO);
            ::dup2(::fileno(capture), STDOUT_FILENO);
            SLIBPrintBanner(year);
            std::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
            std::string text;
            std::rewind(capture);
            for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
            return text;
        });
        EXPECT_EQ(out, "Copyright (c) 2000-" + std::to_string(year) + " Brimbox Corp., All rights reserved.\n");
    }
}

}  // namespace
