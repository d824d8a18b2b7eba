// VEMOAutoBlockServicesHup in virtual appliances, with real processes: a
// stand-in server (tests/sdk/autoblock/probe/hup_recorder.cpp) installed
// under the name ftpd, or under other names, records each SIGHUP it gets.
// Only programs named ftpd are signalled; a process that only calls itself
// ftpd, process 1 (also when it runs ftpd) and the caller are not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "autoblock_test_support.h"
#include "daemon_stand_in.h"
#include "sandbox.h"
#include "slib/autoblock.h"

namespace fs = std::filesystem;
using logtest::RunIn;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char *kNoHup = "Failed to hup ftpd";

struct Server {
    const char *program;     // where the stand-in is installed in the root
    const char *argv0;       // the name it is started by
    const char *comm;        // null, or the name it gives itself
    bool hupped;             // expected to get SIGHUP
};

// Starts the stand-in at program; returns its pid once it is ready to
// receive signals (it says so on the pipe), or -1.
pid_t Start(const Server &s, const std::string &record)
{
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::close(ready[0]);
        ::close(ready[1]);
        std::vector<const char *> argv{s.argv0, record.c_str()};
        if (s.comm != nullptr) argv.push_back(s.comm);
        argv.push_back(nullptr);
        ::execv(s.program, const_cast<char *const *>(argv.data()));
        ::_exit(127);
    }
    ::close(ready[1]);
    char c = 0;
    const bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return ok ? pid : -1;
}

// Ends a stand-in: its SIGTERM comes after any SIGHUP already sent, and the
// stand-in records the signals in that order.
std::string Stop(pid_t pid)
{
    int status = 0;
    if (::kill(pid, SIGTERM) != 0 || ::waitpid(pid, &status, 0) != pid) return "not stopped";
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "killed by " + std::to_string(WTERMSIG(status));
}

struct HupCase {
    const char *title;
    std::vector<Server> servers;
    // Something done after the servers started, before the signal.
    void (*meanwhile)();
    int signalled;
};

TEST(AutoBlockHup, SignalsTheFtpServersAndNothingElse)
{
    const HupCase cases[] = {
        {"an FTP server", {{"/volume1/bin/ftpd", "ftpd", nullptr, true}}, nullptr, 1},
        {"a server and its session process",
         {{"/volume1/bin/ftpd", "ftpd", nullptr, true}, {"/volume1/bin/ftpd", "ftpd: alice", nullptr, true}},
         nullptr,
         2},
        {"another program", {{"/volume1/bin/sshd", "sshd", nullptr, false}}, nullptr, 0},
        {"programs whose names only look like it",
         {{"/volume1/bin/ftpd2", "ftpd2", nullptr, false},
          {"/volume1/bin/xftpd", "xftpd", nullptr, false},
          {"/volume1/bin/ftpd.old", "ftpd.old", nullptr, false}},
         nullptr,
         0},
        {"a program that calls itself ftpd",
         {{"/volume1/bin/impostor", "ftpd", "ftpd", false}, {"/volume1/bin/ftpd", "ftpd", nullptr, true}},
         nullptr,
         1},
        {"a server whose program an update replaced",
         {{"/volume1/bin/ftpd", "ftpd", nullptr, true}},
         [] {
             ::unlink("/volume1/bin/ftpd");
             std::ofstream("/volume1/bin/ftpd") << "new";
         },
         1},
        {"no server, a pid file naming process 1",
         {},
         [] { std::ofstream("/var/run/ftpd.pid") << "1\n"; },
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        for (const Server &s : c.servers) abtest::Install(root, HUP_RECORDER, s.program);
        const std::string result = RunIn(root, [&] {
            std::vector<pid_t> pids;
            for (size_t i = 0; i < c.servers.size(); ++i) {
                const pid_t pid = Start(c.servers[i], "/tmp/record." + std::to_string(i));
                if (pid < 0) return std::string("not started");
                pids.push_back(pid);
            }
            if (c.meanwhile != nullptr) c.meanwhile();
            std::string out = "signalled=" + std::to_string(VEMOAutoBlockServicesHup());
            for (const pid_t pid : pids) out += " " + Stop(pid);
            return out;
        });
        std::string expected = "signalled=" + std::to_string(c.signalled);
        for (size_t i = 0; i < c.servers.size(); ++i) expected += " 0";
        EXPECT_EQ(result, expected);
        for (size_t i = 0; i < c.servers.size(); ++i) {
            EXPECT_EQ(ReadFile(root.host("/tmp/record." + std::to_string(i))),
                      c.servers[i].hupped ? "HUP\nTERM\n" : "TERM\n")
                << c.servers[i].program;
        }
        if (c.signalled == 0) {
            EXPECT_THAT(root.messages(), HasSubstr("autoblock_services_hup:"));
            EXPECT_THAT(root.messages(), HasSubstr(kNoHup));
        } else {
            EXPECT_EQ(root.messages(), "");
        }
    }
}

// Process 1 is never signalled, even when it runs the FTP server: here the
// first process of a PID namespace of the test's own, whose /proc a caller
// in that namespace reads. A server started after it there is signalled.
TEST(AutoBlockHup, NeverSignalsProcessOne)
{
    ApplianceRoot root;
    abtest::Install(root, HUP_RECORDER, "/volume1/bin/ftpd");
    const std::string result = RunIn(root, [] {
        if (::unshare(CLONE_NEWPID) != 0) return std::string("unshare failed");
        const Server ftpd{"/volume1/bin/ftpd", "ftpd", nullptr, false};
        const pid_t first = Start(ftpd, "/tmp/record.first");  // process 1 there
        const pid_t second = Start(ftpd, "/tmp/record.second");
        if (first < 0 || second < 0) return std::string("not started");
        // A caller that sees this namespace's /proc.
        const bool ran = standin::RunWithOwnProc([] {
            std::ofstream("/var/run/ftpd.pid") << "1\n";
            const std::string one = fs::read_symlink("/proc/1/exe").filename().string();
            const int signalled = VEMOAutoBlockServicesHup();
            std::ofstream("/tmp/caller.out") << "pid=" << ::getpid() << " 1=" << one << " signalled=" << signalled;
        });
        if (!ran) return std::string("the caller failed");
        // The second first: when process 1 of a namespace ends, the kernel
        // ends the rest of it, and waits until they are collected.
        std::string stopped = Stop(second);
        stopped += " " + Stop(first);
        return ReadFile("/tmp/caller.out") + " " + stopped;
    });
    EXPECT_EQ(result, "pid=3 1=ftpd signalled=1 0 0");
    EXPECT_EQ(ReadFile(root.host("/tmp/record.first")), "TERM\n");
    EXPECT_EQ(ReadFile(root.host("/tmp/record.second")), "HUP\nTERM\n");
}

// The caller itself may run a program named ftpd: it does not signal
// itself (SIGHUP would end it).
TEST(AutoBlockHup, NeverSignalsTheCaller)
{
    ApplianceRoot root;
    abtest::Install(root, AUTOBLOCK_PROBE, "/volume1/bin/ftpd");
    EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c", "/volume1/bin/ftpd hup > /tmp/.out"}), 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/.out")), "signalled=0\n");
    EXPECT_THAT(root.messages(), HasSubstr(kNoHup));
}

}  // namespace
