// The auto-block rules in "/etc/vemoinfo.conf" (VEMOAutoBlockConfGet and
// VEMOAutoBlockConfSet) in virtual appliances: how each key is read, which
// lines a change writes and how, a change that changes nothing, and the FTP
// server told of a change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "autoblock_test_support.h"
#include "sandbox.h"
#include "slib/autoblock.h"

namespace fs = std::filesystem;
using logtest::Outcome;
using logtest::RunIn;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char *kConf = "/etc/vemoinfo.conf";
// Lines every settings file starts with; expected files are built on it.
constexpr const char *kHead = "company=\"Brimbox\"\nhostname=\"brimbox\"\n";

// Fields in a fixed order, so a whole conf compares as one string; 96 bytes hold the labels and
// four ints of any value.
std::string Show(const VEMOAUTOBLOCKCONF &c)
{
    char text[96];
    std::snprintf(text, sizeof text, "attempts=%d minutes=%d expire=%d notify=%d", c.attempts, c.minutes,
                  c.expireDays, c.notify);
    return text;
}

std::string Get(const ApplianceRoot &root)
{
    return RunIn(root, [] {
        // -1 in every field, so a field the call leaves unset shows as -1 instead of passing as 0.
        VEMOAUTOBLOCKCONF conf{-1, -1, -1, -1};
        const int rc = VEMOAutoBlockConfGet(&conf);
        return rc == 0 ? Show(conf) : Outcome(rc);
    });
}

std::string Set(const ApplianceRoot &root, VEMOAUTOBLOCKCONF conf)
{
    // The conf is captured by copy, and its address is passed inside the appliance.
    return RunIn(root, [conf] { return Outcome(VEMOAutoBlockConfSet(&conf)); });
}

TEST(AutoBlockConf, ReadsEachKey)
{
    const struct {
        const char *lines;
        const char *conf;
    } cases[] = {
        {"", "attempts=0 minutes=0 expire=0 notify=0"},
        {"autoblock_attempts=\"10\"\nautoblock_attempt_min=\"5\"\nautoblock_expriedday=\"3\"\nautoblock_notify=\"yes\"\n",
         "attempts=10 minutes=5 expire=3 notify=1"},
        {"autoblock_attempts = 7\nautoblock_notify=\"no\"\n", "attempts=7 minutes=0 expire=0 notify=0"},
        // Only the exact "yes" turns the notification on.
        {"autoblock_notify=\"YES\"\n", "attempts=0 minutes=0 expire=0 notify=0"},
        {"autoblock_notify=\"yes \"\n", "attempts=0 minutes=0 expire=0 notify=0"},
        {"autoblock_notify = yes \n", "attempts=0 minutes=0 expire=0 notify=1"},
        // Decimal, read as far as it goes; never octal or hexadecimal.
        {"autoblock_attempts=\"010\"\nautoblock_attempt_min=\"0x1F\"\nautoblock_expriedday=\"12days\"\n",
         "attempts=10 minutes=0 expire=12 notify=0"},
        {"autoblock_attempts=\"-3\"\nautoblock_attempt_min=\"abc\"\n", "attempts=-3 minutes=0 expire=0 notify=0"},
        // The first line of a key counts.
        {"autoblock_attempts=\"4\"\nautoblock_attempts=\"8\"\n", "attempts=4 minutes=0 expire=0 notify=0"},
        {"#autoblock_attempts=\"4\"\n", "attempts=0 minutes=0 expire=0 notify=0"},
    };
    // Cases show a missing key reads as 0, blanks around "=" and around an unquoted value are
    // allowed, and a quoted value is taken as it stands.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        ApplianceRoot root;
        WriteFile(root.host(kConf), std::string(kHead) + c.lines);
        EXPECT_EQ(Get(root), c.conf);
        // Reading the rules logs nothing.
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(AutoBlockConf, ReadingFailsWithoutTheSettingsFile)
{
    ApplianceRoot root;
    fs::remove(root.host(kConf));
    // No defaults are returned: a missing file is an error.
    EXPECT_EQ(Get(root), "rc=-1 err=0x0900");
    EXPECT_THAT(root.messages(),
                HasSubstr("SLIBFileGetKeys() failed!! szFile=[/etc/vemoinfo.conf], vemoerr=[0x0900]"));
}

TEST(AutoBlockConf, WritesOnlyTheKeysThatChangedInTheirLineFormat)
{
    // autoblock_attempts carries blanks around "=" and autoblock_expriedday is absent, so each
    // case shows whether an untouched line keeps its own form.
    const std::string before = std::string(kHead) +
                               "autoblock_attempts = \"10\"\n"
                               "autoblock_attempt_min=\"5\"\n"
                               "autoblock_notify=\"yes\"\n"
                               "other=\"x\"\n";
    // Cases with expire 0 append no line: the absent key already reads as 0. A changed key is
    // rewritten as key="value" without blanks, while unchanged lines stay byte for byte.
    const struct {
        const char *title;
        VEMOAUTOBLOCKCONF conf;
        std::string after;
    } cases[] = {
        {"minutes", {10, 7, 0, 1},
         std::string(kHead) + "autoblock_attempts = \"10\"\nautoblock_attempt_min=\"7\"\nautoblock_notify=\"yes\"\n"
                              "other=\"x\"\n"},
        {"notify off", {10, 5, 0, 0},
         std::string(kHead) + "autoblock_attempts = \"10\"\nautoblock_attempt_min=\"5\"\nautoblock_notify=\"no\"\n"
                              "other=\"x\"\n"},
        {"a missing key and a changed one", {11, 5, 2, 1},
         std::string(kHead) + "autoblock_attempts=\"11\"\nautoblock_attempt_min=\"5\"\nautoblock_notify=\"yes\"\n"
                              "other=\"x\"\nautoblock_expriedday=\"2\"\n"},
        {"negative numbers as they are", {10, -1, 0, 1},
         std::string(kHead) + "autoblock_attempts = \"10\"\nautoblock_attempt_min=\"-1\"\nautoblock_notify=\"yes\"\n"
                              "other=\"x\"\n"},
        // Any value other than 0 is on, which the file already says.
        {"notify 2 is on", {10, 5, 0, 2}, before},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host(kConf), before);
        // Taken before the call, so a rewrite of the file can be told apart from an untouched one.
        const std::string identity = abtest::Identity(root.host(kConf));
        EXPECT_EQ(Set(root, c.conf), "rc=0");
        EXPECT_EQ(ReadFile(root.host(kConf)), c.after);
        // A change that changes nothing leaves the file itself in place.
        EXPECT_EQ(abtest::Identity(root.host(kConf)) == identity, c.after == before);
    }
}

TEST(AutoBlockConf, WritesAllFourKeysIntoAFileWithoutThem)
{
    ApplianceRoot root;
    WriteFile(root.host(kConf), kHead);
    // All four values differ from the 0s an empty file reads as, so all four are written.
    EXPECT_EQ(Set(root, {3, 10, 30, 1}), "rc=0");
    const std::string after = ReadFile(root.host(kConf));
    ASSERT_EQ(after.substr(0, std::string(kHead).size()), kHead);
    // Appended in the hash's slot order: the lines, whatever their order.
    std::vector<std::string> lines = testsupport::Lines(after.substr(std::string(kHead).size()));
    // Sorted, since the appended order is not fixed.
    std::sort(lines.begin(), lines.end());
    EXPECT_THAT(lines, ::testing::ElementsAre("autoblock_attempt_min=\"10\"", "autoblock_attempts=\"3\"",
                                              "autoblock_expriedday=\"30\"", "autoblock_notify=\"yes\""));
    // Read back, the values are the ones set.
    EXPECT_EQ(Get(root), "attempts=3 minutes=10 expire=30 notify=1");
}

// A change tells the running FTP server; no change tells nobody.
TEST(AutoBlockConf, AChangeSignalsTheFtpServer)
{
    // The server records each signal it gets; HUP can come only from the change, TERM always from
    // the test.
    const struct {
        const char *title;
        VEMOAUTOBLOCKCONF conf;
        const char *record;
    } cases[] = {
        {"a change", {5, 0, 0, 0}, "HUP\nTERM\n"},
        {"no change", {0, 0, 0, 0}, "TERM\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        abtest::Install(root, HUP_RECORDER, "/volume1/bin/ftpd");
        const std::string result = RunIn(root, [&] {
            int ready[2];
            if (::pipe(ready) != 0) return std::string("pipe failed");
            const pid_t ftpd = ::fork();
            // The child's stdout is the pipe, on which the server writes a byte once it is ready.
            if (ftpd == 0) {
                ::dup2(ready[1], STDOUT_FILENO);
                ::execl("/volume1/bin/ftpd", "ftpd", "/tmp/record", static_cast<char *>(nullptr));
                ::_exit(127);
            }
            ::close(ready[1]);
            char byte;
            // Waiting for that byte keeps the change from signalling a server that cannot yet
            // record it.
            if (ftpd < 0 || ::read(ready[0], &byte, 1) != 1) return std::string("not started");
            const std::string rc = Outcome(VEMOAutoBlockConfSet(&c.conf));
            int status = 0;
            ::kill(ftpd, SIGTERM);
            ::waitpid(ftpd, &status, 0);
            return rc;
        });
        EXPECT_EQ(result, "rc=0");
        EXPECT_EQ(ReadFile(root.host("/tmp/record")), c.record);
        // Neither case logs: the change found a server, and no change sends nothing.
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(AutoBlockConf, AChangeWithoutAnFtpServerIsLogged)
{
    ApplianceRoot root;
    // No server runs, yet the change succeeds: the failed signal is only logged.
    EXPECT_EQ(Set(root, {5, 0, 0, 0}), "rc=0");
    EXPECT_THAT(root.messages(), HasSubstr("Failed to hup ftpd"));
    // The new value was saved despite the failed signal.
    EXPECT_EQ(Get(root), "attempts=5 minutes=0 expire=0 notify=0");
}

TEST(AutoBlockConf, SettingFailsWithoutTheSettingsFile)
{
    ApplianceRoot root;
    fs::remove(root.host(kConf));
    EXPECT_EQ(Set(root, {5, 0, 0, 0}), "rc=-1 err=0x0900");
    // A failed change never creates the settings file.
    EXPECT_FALSE(fs::exists(root.host(kConf)));
    EXPECT_THAT(root.messages(), HasSubstr("Fail to get original auto block configuration from /etc/vemoinfo.conf, "
                                           "vemoerr=[0x0900]"));
}

}  // namespace
