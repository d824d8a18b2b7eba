// Pid files and the signal to the system daemon: real files, and a real
// process in the daemon's place inside the virtual appliance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iterator>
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

// The signals the tests send, and the bit each has in the stand-in's report.
constexpr int kWatched[] = {SIGHUP, SIGUSR1, SIGTERM};
// Sent by the test once the signal under test, if any, is on its way.
constexpr int kDone = SIGUSR2;

// Starts a stand-in daemon, writes the pid file from its template ("%d" is
// the daemon's pid; null leaves no pid file), signals, and tells what
// reached the daemon. The stand-in keeps the watched signals blocked, so a
// signal sent to it stays pending instead of ending it; kill(2) has made a
// signal pending by the time it returns, so when the test's own kDone
// arrives after VEMOScemdSignal, whatever that sent is pending beside it.
// No waiting for a while: the answer is there when kDone is.
std::string SignalStandIn(const char *pidFileTemplate, int sig)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : kWatched) sigaddset(&blocked, s);
    sigaddset(&blocked, kDone);
    int ready[2];
    if (::pipe(ready) != 0) return "pipe failed";
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
        ::close(ready[0]);
        if (::write(ready[1], "r", 1) != 1) _exit(127);
        ::close(ready[1]);
        sigset_t done;
        sigemptyset(&done);
        sigaddset(&done, kDone);
        while (::sigwaitinfo(&done, nullptr) != kDone) {
        }
        sigset_t pending;
        ::sigpending(&pending);
        int report = 0;
        for (size_t i = 0; i < std::size(kWatched); ++i) {
            if (sigismember(&pending, kWatched[i])) report |= 1 << i;
        }
        _exit(report);
    }
    ::close(ready[1]);
    char c = 0;
    const bool started = daemon > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!started) return "stand-in did not start";
    ::unlink(SZF_SCEMD_PID);
    if (pidFileTemplate != nullptr) {
        std::string content = pidFileTemplate;
        if (const size_t at = content.find("%d"); at != std::string::npos) {
            content.replace(at, 2, std::to_string(daemon));
        }
        testsupport::WriteFile(SZF_SCEMD_PID, content);
    }
    VEMOScemdSignal(sig);
    ::kill(daemon, kDone);
    int status = 0;
    if (::waitpid(daemon, &status, 0) != daemon || !WIFEXITED(status)) return "stand-in failed";
    std::string got;
    for (size_t i = 0; i < std::size(kWatched); ++i) {
        if (WEXITSTATUS(status) & (1 << i)) got += " " + std::to_string(kWatched[i]);
    }
    return got.empty() ? "no signal" : "got signal" + got;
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
        EXPECT_EQ(testinside::Run(root, [&] { return SignalStandIn(pidFile, SIGTERM); }), "no signal")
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
