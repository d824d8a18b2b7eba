// VEMOGrabwellInfoSet and VEMOGrabwellSchedulerSignal in virtual
// appliances: the keys of "/etc/vemoinfo.conf" line for line, the records
// refused, and the scheduler's signal with real processes. The stand-in
// daemon (sim/scheduler_recorder.cpp), installed as the scheduler or under
// another name, writes "/var/run/scheduler.pid" and records each signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "daemon_stand_in.h"
#include "inside.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/grabwell.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char *kScheduler = "/usr/vemo/bin/scheduler";
constexpr const char *kPidFile = "/var/run/scheduler.pid";

std::string Code()
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", SLIBErrGet());
    return text;
}

// A result and the error code it left, read after the call.
std::string RcCode(int rc)
{
    return std::to_string(rc) + " " + Code();
}

void Text(char *field, size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Every field a value of its own, so that a key written from the wrong
// field shows.
VEMOGRABWELLINFO Sample()
{
    VEMOGRABWELLINFO g{};
    g.enabled = 1;
    Text(g.szWhen, sizeof g.szWhen, "immediate");
    g.order = 1;
    g.ulRate = 11;
    g.dlRate = 12;
    g.startPort = 6881;
    g.endPort = 6999;
    g.portMapEnabled = 0;
    g.seedingRatio = 150;
    g.seedingInterval = 72;
    g.enableDht = 1;
    g.dhtPort = 7000;
    g.btMaxPeers = 55;
    g.btEncrypt = GRABWELL_BTENCRYPT_AUTO;
    g.maxTasks = 20;
    g.enableAmule = 0;
    g.amuleUlRate = 21;
    g.amuleDlRate = 22;
    g.amuleTcpPort = 4662;
    g.amuleUdpPort = 4672;
    g.amuleMaxConn = 500;
    g.amuleAutoConnect = 1;
    g.amuleObfuscation = 2;
    g.amuleOutgoingObfuscation = 3;
    g.amuleOnlyObfuscation = 4;
    g.amuleAutoUpdateServer = 5;
    g.ftpMaxEnable = 1;
    g.ftpMax = 6;
    g.emailNotification = 7;
    Text(g.szRapidshareUser, sizeof g.szRapidshareUser, "rs-user");
    Text(g.szRapidsharePassword, sizeof g.szRapidsharePassword, "rs pass word");
    Text(g.szNzbServer, sizeof g.szNzbServer, "news.example.com");
    g.nzbPort = 119;
    g.nzbAuth = 1;
    Text(g.szNzbUser, sizeof g.szNzbUser, "nzb-user");
    Text(g.szNzbPassword, sizeof g.szNzbPassword, "nzb'pass=word");
    g.nzbNumConn = 8;
    return g;
}

// The lines of Sample(), in the order they are written.
const std::vector<std::string> kSampleLines = {
    "download_enabled=\"yes\"",
    "download_order=\"user\"",
    "download_when=\"immediate\"",
    "download_ul_rate=\"11\"",
    "download_dl_rate=\"12\"",
    "download_start_port=\"6881\"",
    "download_end_port=\"6999\"",
    "download_port_map_enabled=\"no\"",
    "download_seeding_interval=\"72\"",
    "download_seeding_ratio=\"150\"",
    "download_enable_dht=\"yes\"",
    "download_dhtport=\"7000\"",
    "download_btencrypt=\"auto\"",
    "download_btmaxpeers=\"55\"",
    "download_enable_amule=\"no\"",
    "download_amule_ul_rate=\"21\"",
    "download_amule_dl_rate=\"22\"",
    "download_amule_tcp_port=\"4662\"",
    "download_amule_udp_port=\"4672\"",
    "download_amule_max_conn=\"500\"",
    "download_amule_auto_connect=\"1\"",
    "download_amule_enable_obfuscation=\"2\"",
    "download_amule_outgoing_obfuscation=\"3\"",
    "download_amule_only_obfuscation=\"4\"",
    "download_amule_auto_update_server=\"5\"",
    "download_maxtasks=\"20\"",
    "download_nzb_server=\"news.example.com\"",
    "download_nzb_port=\"119\"",
    "download_nzb_auth=\"yes\"",
    "download_nzb_user=\"nzb-user\"",
    "download_nzb_password=\"nzb'pass=word\"",
    "download_nzb_numconn=\"8\"",
    "download_ftpmax_enable=\"yes\"",
    "download_ftpmax=\"6\"",
    "download_email_notification=\"7\"",
    "download_rapidshare_user=\"rs-user\"",
    "download_rapidshare_password=\"rs pass word\"",
};

std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    return text;
}

std::string SetInside(const ApplianceRoot &root, const VEMOGRABWELLINFO &info)
{
    return testinside::Run(root, [&] {
        const int rc = VEMOGrabwellInfoSet(&info);
        return rc == 0 ? std::string("rc=0") : "rc=" + std::to_string(rc) + " err=" + Code();
    });
}

// Every key after the settings already there, in the fixed order, with the
// exact line; a second record changes the same lines in their places.
TEST(GrabwellInfoSet, WritesEveryKeyInOrder)
{
    ApplianceRoot root;
    const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(SetInside(root, Sample()), "rc=0");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before + Join(kSampleLines));

    VEMOGRABWELLINFO other = Sample();
    other.enabled = 0;
    other.order = 2;
    other.btEncrypt = GRABWELL_BTENCRYPT_ALWAYS;
    other.ulRate = -1;
    other.dlRate = INT_MIN;
    other.nzbAuth = 7;
    Text(other.szWhen, sizeof other.szWhen, "");
    std::vector<std::string> lines = kSampleLines;
    lines[0] = "download_enabled=\"no\"";
    lines[1] = "download_order=\"request\"";
    lines[2] = "download_when=\"\"";
    lines[3] = "download_ul_rate=\"-1\"";
    lines[4] = "download_dl_rate=\"-2147483648\"";
    lines[12] = "download_btencrypt=\"always\"";
    lines[28] = "download_nzb_auth=\"yes\"";
    EXPECT_EQ(SetInside(root, other), "rc=0");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before + Join(lines));
    // No scheduler runs: nothing to signal, nothing to say.
    EXPECT_EQ(root.messages(), "");
}

struct ValueCase {
    const char *title;
    void (*change)(VEMOGRABWELLINFO &);
    size_t line;           // index in kSampleLines
    const char *expected;  // that line
};

TEST(GrabwellInfoSet, ValueForms)
{
    const ValueCase cases[] = {
        {"encryption disabled", [](VEMOGRABWELLINFO &g) { g.btEncrypt = 0; }, 12, "download_btencrypt=\"disable\""},
        {"order 0 is by request", [](VEMOGRABWELLINFO &g) { g.order = 0; }, 1, "download_order=\"request\""},
        {"a negative boolean is yes", [](VEMOGRABWELLINFO &g) { g.ftpMaxEnable = -1; }, 32,
         "download_ftpmax_enable=\"yes\""},
        {"the largest number", [](VEMOGRABWELLINFO &g) { g.nzbNumConn = INT_MAX; }, 31,
         "download_nzb_numconn=\"2147483647\""},
        // Text fields are read within their size: one filled to its end has
        // no zero, and the field after it is not part of its value.
        {"a when that fills its field", [](VEMOGRABWELLINFO &g) { std::memcpy(g.szWhen, "ABCDEFGHIJKL", 12); }, 2,
         "download_when=\"ABCDEFGHIJKL\""},
        {"a Rapidshare password that fills its field",
         [](VEMOGRABWELLINFO &g) { std::memset(g.szRapidsharePassword, 'p', sizeof g.szRapidsharePassword); }, 36,
         "download_rapidshare_password=\"pppppppppppppppppppppppppppppppp\""},
        {"an NZB password that fills its field",
         [](VEMOGRABWELLINFO &g) { std::memset(g.szNzbPassword, 'q', sizeof g.szNzbPassword); }, 30,
         "download_nzb_password=\"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\""},
        {"a single quote and an equals sign", [](VEMOGRABWELLINFO &g) { Text(g.szNzbUser, 64, "a'b=c d"); }, 29,
         "download_nzb_user=\"a'b=c d\""},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
        VEMOGRABWELLINFO g = Sample();
        c.change(g);
        std::vector<std::string> lines = kSampleLines;
        lines[c.line] = c.expected;
        EXPECT_EQ(SetInside(root, g), "rc=0");
        EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before + Join(lines));
    }
}

// An encryption value that is none of the three stops the call at its key:
// the keys before it stay written, the rest are not, and the scheduler is
// not told.
TEST(GrabwellInfoSet, UnknownEncryptionStopsAtItsKey)
{
    for (const int value : {3, -1}) {
        SCOPED_TRACE(value);
        ApplianceRoot root;
        standin::Install(root, SCHEDULER_RECORDER, kScheduler);
        const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
        VEMOGRABWELLINFO g = Sample();
        g.btEncrypt = value;
        const std::string out = testinside::Run(root, [&] {
            const pid_t pid = standin::Start(kScheduler, "/tmp/record");
            if (pid < 0) return std::string("not started");
            const int rc = VEMOGrabwellInfoSet(&g);
            return "rc=" + std::to_string(rc) + " err=" + Code() + " " + standin::Stop(pid);
        });
        EXPECT_EQ(out, "rc=-1 err=0x0D00 0");
        EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")),
                  before + Join({kSampleLines.begin(), kSampleLines.begin() + 12}));
        EXPECT_EQ(kSampleLines[11], "download_dhtport=\"7000\"");
        EXPECT_EQ(ReadFile(root.host("/tmp/record")), "TERM\n");
        EXPECT_THAT(root.messages(), HasSubstr("grabwell_info_set:"));
        EXPECT_THAT(root.messages(), HasSubstr("There is an error here."));
    }
}

// A double quote, CR or LF in a text value would end the value or the line
// and make the rest keys of their own: the record is refused before
// anything is written.
TEST(GrabwellInfoSet, RefusesTextThatWouldAddKeys)
{
    struct Case {
        const char *title;
        void (*change)(VEMOGRABWELLINFO &);
    } const cases[] = {
        {"a quote in when", [](VEMOGRABWELLINFO &g) { Text(g.szWhen, 12, "now\""); }},
        {"a newline in the NZB server",
         [](VEMOGRABWELLINFO &g) { Text(g.szNzbServer, 64, "news\ndownload_enabled=\"yes\""); }},
        {"a carriage return in the NZB user", [](VEMOGRABWELLINFO &g) { Text(g.szNzbUser, 64, "user\r"); }},
        {"a quote in the NZB password",
         [](VEMOGRABWELLINFO &g) { Text(g.szNzbPassword, 32, "x\" download_enabled=\"yes"); }},
        {"a quote in the Rapidshare user", [](VEMOGRABWELLINFO &g) { Text(g.szRapidshareUser, 64, "\""); }},
        {"a newline at the end of the Rapidshare password, the last key",
         [](VEMOGRABWELLINFO &g) { Text(g.szRapidsharePassword, 32, "secret\n"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        standin::Install(root, SCHEDULER_RECORDER, kScheduler);
        const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
        VEMOGRABWELLINFO g = Sample();
        c.change(g);
        const std::string out = testinside::Run(root, [&] {
            const pid_t pid = standin::Start(kScheduler, "/tmp/record");
            if (pid < 0) return std::string("not started");
            const int rc = VEMOGrabwellInfoSet(&g);
            return "rc=" + std::to_string(rc) + " err=" + Code() + " " + standin::Stop(pid);
        });
        EXPECT_EQ(out, "rc=-1 err=0x0D00 0");
        EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before);
        EXPECT_EQ(ReadFile(root.host("/tmp/record")), "TERM\n");
        EXPECT_THAT(root.messages(), HasSubstr("grabwell_info_set:"));
    }
    ApplianceRoot root;
    const std::string out = testinside::Run(root, [] {
        return RcCode(VEMOGrabwellInfoSet(nullptr));
    });
    EXPECT_EQ(out, "-1 0x0D00");
}

// The settings lock held by another process for the whole wait: nothing is
// written.
TEST(GrabwellInfoSet, FailsWhileTheSettingsAreLocked)
{
    ApplianceRoot root;
    const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
    const std::string out = testinside::Run(root, [] {
        int locked[2], release[2];
        if (::pipe(locked) != 0 || ::pipe(release) != 0) return std::string("no pipe");
        const pid_t holder = ::fork();
        if (holder == 0) {
            const char c = ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 5) == 0 ? 'L' : 'F';
            if (::write(locked[1], &c, 1) != 1) ::_exit(1);
            char done = 0;
            ::close(release[1]);
            (void)::read(release[0], &done, 1);  // until the caller is done
            ::_exit(0);
        }
        ::close(release[0]);
        char c = 0;
        if (::read(locked[0], &c, 1) != 1 || c != 'L') return std::string("not locked");
        const VEMOGRABWELLINFO g = Sample();
        const int rc = VEMOGrabwellInfoSet(&g);
        ::close(release[1]);
        ::waitpid(holder, nullptr, 0);
        return "rc=" + std::to_string(rc);
    });
    EXPECT_EQ(out, "rc=-1");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before);
    EXPECT_THAT(root.messages(), HasSubstr("There is an error here."));
}

// A change reaches a running scheduler as SIGHUP; the user account changes'
// signal (SIGUSR1) goes the same way.
TEST(GrabwellScheduler, TheSchedulerGetsItsSignals)
{
    ApplianceRoot root;
    standin::Install(root, SCHEDULER_RECORDER, kScheduler);
    const std::string out = testinside::Run(root, [] {
        const pid_t pid = standin::Start(kScheduler, "/tmp/record");
        if (pid < 0) return std::string("not started");
        const VEMOGRABWELLINFO g = Sample();
        std::string text = "set=" + std::to_string(VEMOGrabwellInfoSet(&g));
        text += " usr1=" + std::to_string(VEMOGrabwellSchedulerSignal(SIGUSR1));
        return text + " " + standin::Stop(pid);
    });
    EXPECT_EQ(out, "set=0 usr1=0 0");
    // Signals in number order: HUP (1) before USR1 (10) before TERM (15),
    // whether or not they were pending together.
    EXPECT_EQ(ReadFile(root.host("/tmp/record")), "HUP\nUSR1\nTERM\n");
    EXPECT_EQ(root.messages(), "");
}

struct SignalCase {
    const char *title;
    const char *program;          // where the stand-in is installed, or null for none
    void (*meanwhile)(pid_t);     // after it started, before the signal; may rewrite the pid file
    const char *result;           // of VEMOGrabwellSchedulerSignal(SIGHUP), with the code when -1
    const char *message;          // in the system log, or null for none
};

void WritePidFile(const std::string &text)
{
    std::ofstream(kPidFile) << text;
}

// Only the scheduler is signalled; a pid file that names no running
// scheduler is a scheduler that is gone.
TEST(GrabwellScheduler, OnlyTheSchedulerIsSignalled)
{
    const SignalCase cases[] = {
        {"the scheduler", kScheduler, nullptr, "0", nullptr},
        {"no pid file", nullptr, nullptr, "0", nullptr},
        {"a pid file of a scheduler that has ended", kScheduler,
         [](pid_t) {
             const pid_t gone = ::fork();
             if (gone == 0) ::_exit(0);
             ::waitpid(gone, nullptr, 0);
             WritePidFile(std::to_string(gone) + "\n");
         },
         "0", nullptr},
        {"a pid file naming another program", "/volume1/bin/sleeper", nullptr, "0", "is not the scheduler"},
        {"a name that only begins like the scheduler", "/volume1/bin/scheduler2", nullptr, "0",
         "is not the scheduler"},
        {"a pid file naming 0", kScheduler, [](pid_t) { WritePidFile("0\n"); }, "0", nullptr},
        {"a pid file naming -1", kScheduler, [](pid_t) { WritePidFile("-1\n"); }, "0", nullptr},
        {"a pid file without a number", kScheduler, [](pid_t) { WritePidFile("scheduler\n"); }, "0", nullptr},
        {"a pid number beyond any pid", kScheduler, [](pid_t) { WritePidFile("99999999999999999999\n"); }, "0",
         nullptr},
        {"an empty pid file", kScheduler, [](pid_t) { WritePidFile(""); }, "-1 0x0A00", nullptr},
        {"a pid file that is a folder", kScheduler,
         [](pid_t) {
             ::unlink(kPidFile);
             ::mkdir(kPidFile, 0755);
         },
         "-1 0x0A00", nullptr},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        if (c.program != nullptr) standin::Install(root, SCHEDULER_RECORDER, c.program);
        const std::string out = testinside::Run(root, [&] {
            pid_t pid = -1;
            if (c.program != nullptr && (pid = standin::Start(c.program, "/tmp/record")) < 0) {
                return std::string("not started");
            }
            if (c.meanwhile != nullptr) c.meanwhile(pid);
            const int rc = VEMOGrabwellSchedulerSignal(SIGHUP);
            std::string text = std::to_string(rc);
            if (rc != 0) text += " " + Code();
            if (pid > 0) text += " stop=" + standin::Stop(pid);
            return text;
        });
        const bool scheduler = c.program != nullptr && c.meanwhile == nullptr &&
                               std::strcmp(c.program, kScheduler) == 0;
        EXPECT_EQ(out, std::string(c.result) + (c.program != nullptr ? " stop=0" : ""));
        if (c.program != nullptr) {
            EXPECT_EQ(ReadFile(root.host("/tmp/record")), scheduler ? "HUP\nTERM\n" : "TERM\n");
        }
        if (c.message != nullptr) {
            EXPECT_THAT(root.messages(), HasSubstr("grabwell_info_set:"));
            EXPECT_THAT(root.messages(), HasSubstr(c.message));
        } else if (std::string(c.result) == "0") {
            EXPECT_EQ(root.messages(), "");
        }
    }
}

// Process 1 is never signalled, even when it runs the scheduler: the first
// process of a PID namespace of the test's own, named by its own pid file.
TEST(GrabwellScheduler, NeverSignalsProcessOne)
{
    ApplianceRoot root;
    standin::Install(root, SCHEDULER_RECORDER, kScheduler);
    const std::string out = testinside::Run(root, [] {
        if (::unshare(CLONE_NEWPID) != 0) return std::string("unshare failed");
        const pid_t first = standin::Start(kScheduler, "/tmp/record");  // process 1 there
        if (first < 0) return std::string("not started");
        // A caller that sees this namespace's /proc.
        const bool ran = standin::RunWithOwnProc([] {
            const int rc = VEMOGrabwellSchedulerSignal(SIGHUP);
            std::ofstream("/tmp/caller.out") << "pidfile=" << ReadFile(kPidFile).substr(0, 1) << " rc=" << rc;
        });
        if (!ran) return std::string("the caller failed");
        return ReadFile("/tmp/caller.out") + " " + standin::Stop(first);
    });
    EXPECT_EQ(out, "pidfile=1 rc=0 0");
    EXPECT_EQ(ReadFile(root.host("/tmp/record")), "TERM\n");
}

// A caller that runs a program named scheduler and is named in the pid file
// does not signal itself (SIGHUP would end it).
TEST(GrabwellScheduler, NeverSignalsTheCaller)
{
    ApplianceRoot root;
    standin::Install(root, GRABWELL_PROBE, kScheduler);
    EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c",
                                            "echo $$ > /var/run/scheduler.pid; "
                                            "exec /usr/vemo/bin/scheduler signal 1 > /tmp/out"}),
              0);
    EXPECT_EQ(ReadFile(root.host("/tmp/out")), "rc=0\n");
    EXPECT_THAT(root.messages(), HasSubstr("is not the scheduler"));
}

}  // namespace
