// The cron daemon's signal after a crontab change, with real processes in
// virtual appliances: the stand-in daemon (sim/scheduler_recorder.cpp)
// installed under cron's names, or under others, writes "/var/run/crond.pid"
// and records each signal it gets. Only a process that runs cron is
// signalled; a pid file naming 0, 1, the caller, another program or a
// process that has ended signals nothing (and the change still succeeds).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cron_test_support.h"
#include "daemon_stand_in.h"
#include "inside.h"
#include "sandbox.h"
#include "slib/cron.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char *kNoHup = "Failed to hup crond";
constexpr const char *kPidFile = "/var/run/crond.pid";

void WritePidFile(const std::string &text)
{
    std::ofstream(kPidFile) << text;
}

struct SignalCase {
    const char *title;
    const char *program;          // where the stand-in is installed and started from
    void (*meanwhile)(pid_t);     // done after it started, before the change; may rewrite the pid file
    bool hupped;
};

TEST(CrontabSignal, OnlyCronIsSignalled)
{
    const SignalCase cases[] = {
        {"cron as the appliance names it", "/usr/sbin/crond", nullptr, true},
        {"cron as Debian names it", "/usr/sbin/cron", nullptr, true},
        {"cron in another folder", "/volume1/bin/crond", nullptr, true},
        {"cron whose program an update replaced", "/volume1/bin/crond",
         [](pid_t) {
             ::unlink("/volume1/bin/crond");
             std::ofstream("/volume1/bin/crond") << "new";
         },
         true},
        {"another program", "/volume1/bin/sleeper", nullptr, false},
        {"a name that only begins like cron", "/volume1/bin/crond.old", nullptr, false},
        {"a name that only ends like cron", "/volume1/bin/xcrond", nullptr, false},
        {"a pid file naming 0", "/usr/sbin/crond", [](pid_t) { WritePidFile("0\n"); }, false},
        {"a pid file naming -1", "/usr/sbin/crond", [](pid_t) { WritePidFile("-1\n"); }, false},
        {"a pid file without a number", "/usr/sbin/crond", [](pid_t) { WritePidFile("crond\n"); }, false},
        {"no pid file", "/usr/sbin/crond", [](pid_t) { ::unlink(kPidFile); }, false},
        {"a pid file naming a process that has ended", "/usr/sbin/crond",
         [](pid_t) {
             const pid_t gone = ::fork();
             if (gone == 0) ::_exit(0);
             ::waitpid(gone, nullptr, 0);
             WritePidFile(std::to_string(gone) + "\n");
         },
         false},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        standin::Install(root, SCHEDULER_RECORDER, c.program);
        WriteFile(root.host("/etc/crontab"), crontest::kHeader);
        const std::string out = testinside::Run(root, [&] {
            const pid_t pid = standin::Start(c.program, "/tmp/record", kPidFile);
            if (pid < 0) return std::string("not started");
            if (c.meanwhile != nullptr) c.meanwhile(pid);
            VEMOSCHEDULE s{};
            s.weekdays = 127;
            s.firstHour = s.lastHour = 3;
            std::strcpy(s.szCommand, "/usr/bin/job");
            const int rc = VEMOScheduleSet(&s);
            return "rc=" + std::to_string(rc) + " " + standin::Stop(pid);
        });
        EXPECT_EQ(out, "rc=0 0");
        EXPECT_EQ(ReadFile(root.host("/tmp/record")), c.hupped ? "HUP\nTERM\n" : "TERM\n");
        EXPECT_EQ(ReadFile(root.host("/etc/crontab")),
                  std::string(crontest::kHeader) + "0\t3\t*\t*\t*\troot\t/usr/bin/job\n");
        if (c.hupped) {
            EXPECT_EQ(root.messages(), "");
        } else {
            EXPECT_THAT(root.messages(), HasSubstr("crontab_update_crontab:"));
            EXPECT_THAT(root.messages(), HasSubstr(kNoHup));
        }
    }
}

// Removing a job that has no line changes nothing, and still tells cron.
TEST(CrontabSignal, RemovalWithoutALineStillSignals)
{
    ApplianceRoot root;
    standin::Install(root, SCHEDULER_RECORDER, "/usr/sbin/crond");
    WriteFile(root.host("/etc/crontab"), crontest::kHeader);
    struct stat before {};
    ASSERT_EQ(::stat(root.host("/etc/crontab").c_str(), &before), 0);
    const std::string out = testinside::Run(root, [] {
        const pid_t pid = standin::Start("/usr/sbin/crond", "/tmp/record", kPidFile);
        if (pid < 0) return std::string("not started");
        const int rc = VEMOScheduleRemove("/usr/bin/none");
        return "rc=" + std::to_string(rc) + " " + standin::Stop(pid);
    });
    EXPECT_EQ(out, "rc=0 0");
    EXPECT_EQ(ReadFile(root.host("/tmp/record")), "HUP\nTERM\n");
    EXPECT_EQ(ReadFile(root.host("/etc/crontab")), crontest::kHeader);
    struct stat after {};
    ASSERT_EQ(::stat(root.host("/etc/crontab").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten";
    EXPECT_EQ(root.messages(), "");
}

// Process 1 is never signalled, even when it runs cron: here the first
// process of a PID namespace of the test's own, whose /proc a caller in that
// namespace reads; the stand-in's own pid file there says 1.
TEST(CrontabSignal, NeverSignalsProcessOne)
{
    ApplianceRoot root;
    standin::Install(root, SCHEDULER_RECORDER, "/usr/sbin/crond");
    const std::string out = testinside::Run(root, [] {
        if (::unshare(CLONE_NEWPID) != 0) return std::string("unshare failed");
        const pid_t first = standin::Start("/usr/sbin/crond", "/tmp/record", kPidFile);  // process 1 there
        if (first < 0) return std::string("not started");
        // A caller that sees this namespace's /proc.
        const bool ran = standin::RunWithOwnProc([] {
            const int rc = VEMOScheduleRemove("/usr/bin/none");
            std::ofstream("/tmp/caller.out") << "pidfile=" << ReadFile(kPidFile).substr(0, 1) << " rc=" << rc;
        });
        if (!ran) return std::string("the caller failed");
        return ReadFile("/tmp/caller.out") + " " + standin::Stop(first);
    });
    EXPECT_EQ(out, "pidfile=1 rc=0 0");
    EXPECT_EQ(ReadFile(root.host("/tmp/record")), "TERM\n");
    EXPECT_THAT(root.messages(), HasSubstr(kNoHup));
}

// A caller that runs a program named crond and is named in the pid file
// does not signal itself (SIGHUP would end it).
TEST(CrontabSignal, NeverSignalsTheCaller)
{
    ApplianceRoot root;
    standin::Install(root, CRON_PROBE, "/usr/sbin/crond");
    EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c",
                                            "echo $$ > /var/run/crond.pid; "
                                            "exec /usr/sbin/crond remove /usr/bin/none > /tmp/out"}),
              0);
    EXPECT_EQ(ReadFile(root.host("/tmp/out")), "rc=0\n");
    EXPECT_THAT(root.messages(), HasSubstr(kNoHup));
}

// Every change of the crontab replaces it durably: a temporary file synced,
// renamed over it, and its folder synced, also when a job is only added.
TEST(CrontabDurable, EveryChangeIsSyncedAndRenamed)
{
    const char *const temp = "cron_probe: fsync file /etc/crontab\\.[A-Za-z0-9]{6} = 0";
    const char *const dir = "cron_probe: fsync dir /etc = 0";
    struct Case {
        const char *title;
        std::vector<std::string> args;
    } const cases[] = {
        {"a job added", {"set", "127", "3", "0", "3", "0", "/usr/bin/new"}},
        {"a job replaced", {"set", "2", "4", "0", "4", "30", "/usr/bin/job"}},
        {"a job removed", {"remove", "/usr/bin/job"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        standin::Install(root, CRON_PROBE, "/bin/cron_probe");
        WriteFile(root.host("/etc/crontab"), std::string(crontest::kHeader) + "0\t3\t*\t*\t*\troot\t/usr/bin/job\n");
        WriteFile(root.host("/.vemosim/calls"), "");
        std::vector<std::string> argv{"/bin/cron_probe"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string command;
        for (const std::string &a : argv) command += "'" + a + "' ";
        EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c", "exec " + command + "> /tmp/out"}), 0);
        EXPECT_EQ(ReadFile(root.host("/tmp/out")), "rc=0\n");
        const std::vector<std::string> calls = testsupport::Lines(ReadFile(root.host("/.vemosim/calls")));
        ASSERT_EQ(calls.size(), 2u) << ReadFile(root.host("/.vemosim/calls"));
        EXPECT_TRUE(std::regex_match(calls[0], std::regex(temp))) << calls[0];
        EXPECT_EQ(calls[1], dir);
    }
}

}  // namespace
