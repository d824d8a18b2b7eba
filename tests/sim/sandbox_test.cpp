// The virtual appliance runner: isolation, pass-through of the exit status,
// the captured system log, the uptime it fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "appliance_root.h"
#include "sandbox.h"
#include "sim_test_util.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

int Sh(const ApplianceRoot &root, const std::string &script, const sim::RunOptions &options = {})
{
    return sim::RunProgram(root.path(), {"/bin/sh", "-c", script}, options);
}

TEST(Sandbox, ExitStatusIsPassedThrough)
{
    ApplianceRoot root;
    for (int code : {0, 1, 3, 42, 255}) {
        EXPECT_EQ(Sh(root, "exit " + std::to_string(code)), code);
    }
    EXPECT_EQ(Sh(root, "kill -9 $$"), 128 + 9);
    EXPECT_EQ(sim::RunProgram(root.path(), {"/no/such/program"}), 127);
}

TEST(Sandbox, ProgramSeesTheRootAndWritesLandThere)
{
    ApplianceRoot root;
    ASSERT_EQ(Sh(root, "grep -q brimbox /etc/vemoinfo.conf && mkdir -p /tmp/lock && echo ok > /tmp/lock/probe"
                       " && echo v > /usr/vemo/etc/probe && test ! -e /etc/os-release"),
              0);
    EXPECT_EQ(ReadFile(root.host("/tmp/lock/probe")), "ok\n");
    EXPECT_EQ(ReadFile(root.host("/usr/vemo/etc/probe")), "v\n");
    EXPECT_FALSE(fs::exists("/usr/vemo/etc/probe"));
    // This machine's programs are there, read-only.
    EXPECT_NE(Sh(root, "touch /usr/bin/probe 2>/dev/null"), 0);
}

TEST(Sandbox, RootsOwnProgramsShadowThisMachines)
{
    ApplianceRoot root;
    const std::string tool = root.host("/bin/get_key_value");
    std::ofstream(tool) << "#!/bin/sh\necho appliance-tool \"$@\"\n";
    ::chmod(tool.c_str(), 0755);
    const std::string out = root.host("/tmp/out");
    ASSERT_EQ(Sh(root, "get_key_value a b > /tmp/out && /bin/dd if=/dev/zero of=/dev/null count=1 2>/dev/null"), 0);
    EXPECT_EQ(ReadFile(out), "appliance-tool a b\n");
}

TEST(Sandbox, SystemLogIsCapturedOneMessageALine)
{
    ApplianceRoot root;
    const int rc = sim::RunFunction(root.path(), [] {
        openlog("probe", 0, LOG_USER);
        syslog(LOG_ERR, "%s:%d first", "file_get_key_value", 12);
        syslog(LOG_NOTICE | LOG_DAEMON, "ends with a newline\n");
        syslog(LOG_ERR, "two\nlines");
        closelog();
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(root.messages(),
              "user.err probe: file_get_key_value:12 first\n"
              "daemon.notice probe: ends with a newline\n"
              "user.err probe: two\\nlines\n");
}

TEST(Sandbox, ManyMessagesAreNotLost)
{
    ApplianceRoot root;
    ASSERT_EQ(sim::RunFunction(root.path(),
                               [] {
                                   for (int i = 0; i < 3000; ++i) syslog(LOG_ERR, "n=%d", i);
                                   return 0;
                               }),
              0);
    const std::string log = root.messages();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3000);
    EXPECT_THAT(log, HasSubstr(": n=2999\n"));
}

TEST(Sandbox, FunctionRunsInsideWithFixedPaths)
{
    ApplianceRoot root;
    const int rc = sim::RunFunction(root.path(), [] {
        if (::mkdir("/tmp/lock", 0755) != 0) return 1;
        std::ofstream("/tmp/lock/lock_vemoinfo") << "";
        return ::getpid() == 2 ? 0 : 2;  // the payload is the appliance's second process
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(root.host("/tmp/lock/lock_vemoinfo")));
}

// What the appliance's programs ask (sysinfo, through the C library or the
// bare system call, and /proc/uptime) is exactly the run's uptime, however
// long the run takes: where the case says so, the program waits until the
// appliance's boot clock has moved a whole second past the start (an event
// of the run itself, reached late on a loaded machine but always reached)
// and asks again. The kernel's own answer would have moved on by then.
TEST(Sandbox, UptimeIsExactlyWhatTheRunAsksForTheWholeRun)
{
    struct Case {
        long uptime;
        bool outlastASecond;
    } cases[] = {{0, false}, {5, false}, {300, true}, {301, true}, {86400, false}};
    ApplianceRoot root;
    simtest::InstallProbe(root);
    for (const Case &c : cases) {
        sim::RunOptions options;
        options.uptimeSeconds = c.uptime;
        const std::string s = std::to_string(c.uptime);
        const std::string ask = "probe uptime && cat /proc/uptime";
        const std::string once = "sysinfo=" + s + " syscall=" + s + "\n" + s + ".00 0.00\n";
        const simtest::Result r = simtest::Inside(
            root, c.outlastASecond ? ask + " && probe boot-clock " + std::to_string(c.uptime + 1) + " && " + ask : ask,
            options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, c.outlastASecond ? once + once : once) << c.uptime;
    }
}

// The uptime belongs to the run that asked for it: the next run without one
// finds neither the uptime file nor anything bound over /proc/uptime, and
// its programs get the kernel's.
TEST(Sandbox, UptimeEndsWithItsRun)
{
    ApplianceRoot root;
    sim::RunOptions options;
    options.uptimeSeconds = 301;
    ASSERT_EQ(Sh(root, "grep -c ' /proc/uptime ' /proc/self/mountinfo > /tmp/bound", options), 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/bound")), "1\n");
    EXPECT_EQ(ReadFile(root.host("/.vemosim/uptime")), "301.00 0.00\n");
    ASSERT_EQ(Sh(root, "{ test -e /.vemosim/uptime && echo file;"
                       " grep -c ' /proc/uptime ' /proc/self/mountinfo; } > /tmp/bound; exit 0"),
              0);
    EXPECT_EQ(ReadFile(root.host("/tmp/bound")), "0\n");
}

// A process the program leaves behind ends with the run, before the run
// returns: it holds the write end of a pipe, and the end's last holder is
// gone (the read end is at its end) as soon as the run is over.
TEST(Sandbox, LeftoverProcessesEndWithTheProgram)
{
    ApplianceRoot root;
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    ::fcntl(held[0], F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(Sh(root, "sleep 100000 & exit 0"), 0);
    ::close(held[1]);
    pollfd p{held[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    EXPECT_TRUE(p.revents & POLLHUP) << p.revents;
    ::close(held[0]);
}

TEST(Sandbox, ConsoleIsAFileOfTheRoot)
{
    ApplianceRoot root;
    ASSERT_EQ(Sh(root, "echo to-console > /dev/console"), 0);
    EXPECT_EQ(ReadFile(root.host("/dev/console")), "to-console\n");
}

TEST(Sandbox, NotARootIsRefused)
{
    EXPECT_EQ(sim::RunProgram("/nonexistent/root", {"/bin/true"}), -1);
}

// Names of this machine's network interfaces with their MTUs ("eth0 1400\n..."),
// read from its sysfs.
std::string HostInterfaces()
{
    std::string out;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator("/sys/class/net")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto &name : names) out += name + " " + ReadFile("/sys/class/net/" + name + "/mtu");
    return out;
}

TEST(Sandbox, KernelSettingsShowTheHardwareVersionBesideThisMachines)
{
    ApplianceRoot root;  // a standard model: hardware version "RS407-1.0"
    // A real file: what reads it with the C library's stdio sees it too.
    const int rc = sim::RunFunction(root.path(), [] {
        std::ifstream in("/proc/sys/kernel/vemo_hw_version");
        std::string line;
        return std::getline(in, line) && line == "RS407-1.0" ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    const std::string out = root.host("/tmp/out");
    ASSERT_EQ(Sh(root, "cat /proc/sys/kernel/hostname /proc/sys/kernel/vemo_hw_version > /tmp/out;"
                       " grep -q . /proc/sys/kernel/random/boot_id && ls /proc/sys/kernel > /tmp/names;"
                       // This machine's kernel settings cannot be changed from inside.
                       " test ! -w /proc/sys/kernel/hostname && test ! -w /proc/sys/kernel/vemo_hw_version"),
              0);
    EXPECT_EQ(ReadFile(out), ReadFile("/proc/sys/kernel/hostname") + "RS407-1.0\n");
    std::string names;
    std::vector<std::string> sorted;
    for (const auto &e : fs::directory_iterator("/proc/sys/kernel")) sorted.push_back(e.path().filename().string());
    sorted.push_back("vemo_hw_version");
    std::sort(sorted.begin(), sorted.end());
    for (const auto &n : sorted) names += n + "\n";
    EXPECT_EQ(ReadFile(root.host("/tmp/names")), names);
}

TEST(Sandbox, RootWithoutSettingsHasThisMachinesKernelSettingsOnly)
{
    ApplianceRoot root;
    fs::remove(sim::SettingsPath(root.path()));
    EXPECT_EQ(Sh(root, "test ! -e /proc/sys/kernel/vemo_hw_version && grep -q . /proc/sys/kernel/hostname"), 0);
}

TEST(Sandbox, PrivateNetworkHasLoopbackAndTwoEthernetPortsOfItsOwn)
{
    sim::CreateOptions create;
    create.eth0Mtu = 9000;
    ApplianceRoot root(create);
    const std::string before = HostInterfaces();
    sim::RunOptions options;
    options.privateNetwork = true;
    ASSERT_EQ(Sh(root,
                 "ip -o link | cut -d' ' -f2,3,5 > /tmp/links;"
                 " ip link set eth0 mtu 1500 && ip -o link show eth0 | cut -d' ' -f5 > /tmp/mtu;"
                 " ip -o addr show lo | grep -q 'inet 127.0.0.1/8' && echo loopback >> /tmp/mtu",
                 options),
              0);
    // eth0 starts with the saved jumbo-frame MTU of the root.
    EXPECT_EQ(ReadFile(root.host("/tmp/links")),
              "lo: <LOOPBACK,UP,LOWER_UP> 65536\neth0@if2: <BROADCAST,MULTICAST,UP,LOWER_UP> 9000\n"
              "eth1@if3: <BROADCAST,MULTICAST,UP,LOWER_UP> 1500\n");
    EXPECT_EQ(ReadFile(root.host("/tmp/mtu")), "1500\nloopback\n");
    EXPECT_EQ(HostInterfaces(), before);
}

TEST(Sandbox, WithoutPrivateNetworkTheApplianceSharesThisMachines)
{
    ApplianceRoot root;
    ASSERT_EQ(Sh(root, "ip -o link | cut -d' ' -f2 | cut -d@ -f1 | tr -d : | sort > /tmp/links"), 0);
    std::string names;
    std::istringstream host(HostInterfaces());
    std::string line;
    while (std::getline(host, line)) names += line.substr(0, line.find(' ')) + "\n";
    EXPECT_EQ(ReadFile(root.host("/tmp/links")), names);
}

// Sharing this machine's network, the appliance may not change it: an
// update lowering eth0's MTU for jumbo frames would change this machine's.
// Setting the loopback to the MTU it has changes nothing even where it is
// allowed, and is refused all the same without the right to.
TEST(Sandbox, WithoutPrivateNetworkTheApplianceCannotChangeThisMachinesInterfaces)
{
    ApplianceRoot root;
    const std::string mtu = std::to_string(std::stoi(ReadFile("/sys/class/net/lo/mtu")));
    EXPECT_NE(Sh(root, "ip link set dev lo mtu " + mtu + " 2>/dev/null"), 0);
    // With its own network it can.
    sim::RunOptions own;
    own.privateNetwork = true;
    EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c", "ip link set dev eth0 mtu 1400"}, own), 0);
}

TEST(ApplianceCommand, CreateAndRunFromTheCommandLine)
{
    testsupport::TempDir dir;
    const std::string root = dir.file("root");
    const std::string bin = APPLIANCE_BIN;
    ASSERT_EQ(std::system((bin + " create " + root).c_str()), 0);
    EXPECT_TRUE(fs::exists(root + "/etc/vemoinfo.conf"));
    EXPECT_TRUE(fs::exists(root + "/etc.defaults/vemoinfo.conf"));
    EXPECT_NE(std::system((bin + " create " + root + " 2>/dev/null").c_str()), 0);  // not empty any more
    const int status = std::system((bin + " run " + root + " --uptime 7 -- /bin/sh -c 'exit 9'").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 9);
    const std::string net = bin + " run " + root + " --net -- /bin/sh -c 'exit $(ip -o link | wc -l)'";
    EXPECT_EQ(WEXITSTATUS(std::system(net.c_str())), 3);  // lo, eth0 and eth1
    EXPECT_EQ(WEXITSTATUS(std::system((bin + " run " + root + " 2>/dev/null").c_str())), 2);
}

}  // namespace
