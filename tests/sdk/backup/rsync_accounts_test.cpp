// The rsync accounts: the "auth users" line of /etc/rsyncd.conf and the lines
// of /etc/rsyncd.secrets, byte for byte, after each change; the secrets
// file's owner and mode; the daemon script's calls around every change,
// failed ones included; refusals that leave the files as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "backup_test_support.h"
#include "root_layout.h"
#include "slib/backup.h"
#include "slib/err.h"
#include "temp_dir.h"

namespace {

using backuptest::Inside;
using backuptest::ModeOwner;
using backuptest::Outcome;
using backuptest::RsyncdConf;
using backuptest::ScriptCalls;
using testing::HasSubstr;
using testsupport::ReadFile;

// The paths as the appliance sees them: root_.host maps each one to the file the test reads and
// writes, and the calls run by Inside use them as they stand.
constexpr char kConf[] = "/etc/rsyncd.conf";
constexpr char kSecrets[] = "/etc/rsyncd.secrets";
// What ModeOwner reports for a secrets file with mode 0640, owner 0 and group 25, the same triple
// WriteFileAs is given below.
constexpr char kSecretsOwned[] = "0640 0 25";

// One call of VEMONetBackupSetServerPasswd and both files expected after it. The steps share one
// root and run in order, so each expects what the step before left.
struct Step {
    const char *what;
    const char *szOld;
    const char *szNew;
    const char *szSecret;
    int op;
    const char *authUsers;  // the "auth users" line afterwards
    const char *secrets;    // the secrets file afterwards
};

// Each test gets a fresh root_. Tests that need a clean start for every case build their own
// ApplianceRoot inside the loop.
class RsyncAccounts : public testing::Test {
protected:
    testsupport::ApplianceRoot root_;
};

// A life of accounts from an "auth users" line that names one account the
// secrets file does not know yet, and no "secrets file" line: every step's
// two files, whole.
TEST_F(RsyncAccounts, FilesAfterEachChange)
{
    // The configuration starts without a "secrets file" line. Every expected file puts secretsLine
    // after the "auth users" line, so the first change must add it and later changes must not add
    // it again.
    testsupport::WriteFile(root_.host(kConf), RsyncdConf("auth users = bob\n"));
    const std::string secretsLine = "secrets file = /etc/rsyncd.secrets\n";
    // In these steps admin is stored as root, ALICE and Admin match regardless of case, and a
    // rename keeps the old line's place ("dave" stays first). A name new to the secrets file goes
    // to the end. Removing the last name leaves "auth users =" and an empty file.
    const std::vector<Step> steps = {
        {"add alice: the secrets file is made", nullptr, "alice", "A1", NETBKP_OP_ADD, "auth users = bob,alice",
         "alice:A1\n"},
        {"add alice again: her line gets the new secret", nullptr, "alice", "A2", NETBKP_OP_ADD,
         "auth users = bob,alice", "alice:A2\n"},
        {"rename bob, who has no secret yet", "bob", "carol", "C1", NETBKP_OP_CHANGE, "auth users = carol,alice",
         "alice:A2\ncarol:C1\n"},
        {"add admin: the account root", nullptr, "admin", "R1", NETBKP_OP_ADD, "auth users = carol,alice,root",
         "alice:A2\ncarol:C1\nroot:R1\n"},
        {"a new secret for alice, in place", "alice", "alice", "A3", NETBKP_OP_CHANGE,
         "auth users = carol,alice,root", "alice:A3\ncarol:C1\nroot:R1\n"},
        {"rename alice (named in another case) to dave", "ALICE", "dave", "D1", NETBKP_OP_CHANGE,
         "auth users = carol,dave,root", "dave:D1\ncarol:C1\nroot:R1\n"},
        {"remove carol", "carol", nullptr, nullptr, NETBKP_OP_REMOVE, "auth users = dave,root", "dave:D1\nroot:R1\n"},
        {"remove admin", "Admin", nullptr, nullptr, NETBKP_OP_REMOVE, "auth users = dave", "dave:D1\n"},
        {"remove dave: the last name", "dave", nullptr, nullptr, NETBKP_OP_REMOVE, "auth users =", ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // The daemon that the change stopped and started again is stopped before the lambda
        // returns, so each step begins with it down.
        const std::string rc = Inside(root_, [&] {
            const int r = VEMONetBackupSetServerPasswd(step.szOld, step.szNew, step.szSecret, step.op);
            // The outcome string is made before StopDaemon runs, so it describes the change alone.
            const std::string outcome = Outcome(r);
            backuptest::StopDaemon();
            return outcome;
        });
        EXPECT_EQ(rc, "0 0x0000");
        EXPECT_EQ(ReadFile(root_.host(kConf)), RsyncdConf(std::string(step.authUsers) + "\n") + secretsLine);
        EXPECT_EQ(ReadFile(root_.host(kSecrets)), step.secrets);
        // Checked after every step, including the first, which creates the file.
        EXPECT_EQ(ModeOwner(root_, kSecrets), kSecretsOwned);
    }
    // Every step succeeds, so nothing may reach the log.
    EXPECT_EQ(root_.messages(), "");
}

// Renaming dave to dave2 must not touch the line of dave (or the reverse):
// and a long name is its whole self in the key, never a cut prefix that
// another account's line shares.
TEST_F(RsyncAccounts, SecretsKeyIsTheWholeName)
{
    // Two 101-byte names that share a 100-byte prefix. A key cut to 100 bytes would match both.
    const std::string common(100, 'n');
    const std::string first = common + "1";
    const std::string second = common + "2";
    testsupport::WriteFile(root_.host(kConf), RsyncdConf("auth users = dave,dave2\nsecrets file = /etc/rsyncd.secrets\n"));
    // dave2 comes before dave, and second before first. A lookup of "dave" or first that matched a
    // prefix would reach the wrong line first.
    backuptest::WriteFileAs(root_, kSecrets, "dave2:old2\ndave:old\n" + second + ":S2\n" + first + ":S1\n", 0640, 0,
                            25);
    const std::string out = Inside(root_, [&] {
        // The name stays the same and only the secret changes: dave's line gets "new" and dave2's
        // keeps "old2".
        std::string text = Outcome(VEMONetBackupSetServerPasswd("dave", "dave", "new", NETBKP_OP_CHANGE)) + "\n";
        // first is not listed in "auth users", so this change also appends it there, as the
        // expected configuration shows.
        text += Outcome(VEMONetBackupSetServerPasswd(first.c_str(), first.c_str(), "T1", NETBKP_OP_CHANGE)) + "\n";
        char buf[64] = {};
        for (const std::string &name : {std::string("dave"), std::string("dave2"), first, second}) {
            text += Outcome(VEMONetBackupGetServerPasswd(name.c_str(), buf, sizeof buf)) + " " + buf + "\n";
        }
        // Only second's line goes, and first's line, which shares its prefix, stays.
        text += Outcome(NetBackupDelSecret(second.c_str())) + "\n";
        backuptest::StopDaemon();
        return text;
    });
    // Two changes, four reads and one deletion, one line each.
    EXPECT_EQ(out, "0 0x0000\n0 0x0000\n0 0x0000 new\n0 0x0000 old2\n0 0x0000 T1\n0 0x0000 S2\n0 0x0000\n");
    EXPECT_EQ(ReadFile(root_.host(kSecrets)), "dave2:old2\ndave:new\n" + first + ":T1\n");
    EXPECT_EQ(ReadFile(root_.host(kConf)),
              RsyncdConf("auth users = dave,dave2," + first + "\nsecrets file = /etc/rsyncd.secrets\n"));
}

// The edge cases of the "auth users" line, each from its own start.
TEST_F(RsyncAccounts, AuthUsersLine)
{
    struct Case {
        const char *what;
        const char *before;  // module lines before
        const char *szOld;
        const char *szNew;
        int op;
        const char *after;  // module lines after (the secrets file line is added)
    };
    // Names compare regardless of case ("Alice" matches alice). A rename to a listed name leaves
    // one entry. Blanks are dropped on rewrite, and only the first "auth users" line is edited.
    const std::vector<Case> cases = {
        {"add to bob", "auth users = bob\n", nullptr, "alice", NETBKP_OP_ADD, "auth users = bob,alice\n"},
        {"add again: no change", "auth users = bob,alice\n", nullptr, "Alice", NETBKP_OP_ADD,
         "auth users = bob,alice\n"},
        {"rename bob", "auth users = bob,alice\n", "bob", "carol", NETBKP_OP_CHANGE, "auth users = carol,alice\n"},
        {"rename to a name listed already", "auth users = bob,alice\n", "bob", "alice", NETBKP_OP_CHANGE,
         "auth users = alice\n"},
        {"rename someone not listed: the new name is added", "auth users = bob\n", "zed", "carol",
         NETBKP_OP_CHANGE, "auth users = bob,carol\n"},
        {"remove carol", "auth users = carol,alice\n", "carol", nullptr, NETBKP_OP_REMOVE, "auth users = alice\n"},
        {"remove the last name", "auth users = alice\n", "alice", nullptr, NETBKP_OP_REMOVE, "auth users =\n"},
        {"remove someone not listed: no change", "auth users = alice\n", "bob", nullptr, NETBKP_OP_REMOVE,
         "auth users = alice\n"},
        {"blanks around the names are read away", "auth users =  bob , alice \n", nullptr, "carol", NETBKP_OP_ADD,
         "auth users = bob,alice,carol\n"},
        {"no line: one is added at the end", "", nullptr, "alice", NETBKP_OP_ADD, "auth users = alice\n"},
        {"no line and a removal: none is added", "", "alice", nullptr, NETBKP_OP_REMOVE, ""},
        {"the first line counts", "auth users = bob\n# auth users = old\nauth users = x\n", nullptr, "alice",
         NETBKP_OP_ADD, "auth users = bob,alice\n# auth users = old\nauth users = x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each case, so no case sees another's files.
        testsupport::ApplianceRoot root;
        testsupport::WriteFile(root.host(kConf), RsyncdConf(c.before));
        // The secrets file already exists with its final owner and mode, so only the configuration
        // differs between cases.
        backuptest::WriteFileAs(root, kSecrets, "alice:a\n", 0640, 0, 25);
        const std::string rc = Inside(root, [&] {
            const std::string outcome = Outcome(VEMONetBackupSetServerPasswd(c.szOld, c.szNew, "s", c.op));
            backuptest::StopDaemon();
            return outcome;
        });
        EXPECT_EQ(rc, "0 0x0000");
        // No "before" text has a "secrets file" line, so every case gains one after its module
        // lines.
        EXPECT_EQ(ReadFile(root.host(kConf)),
                  RsyncdConf(std::string(c.after) + "secrets file = /etc/rsyncd.secrets\n"));
    }
}

// Changes that cannot be made whole are refused before any file changes,
// and the daemon, stopped for the change, is started again all the same.
TEST_F(RsyncAccounts, RefusedChangesLeaveFilesAndRestartTheDaemon)
{
    // 127 bytes: the longest line its 128-byte buffer holds.
    const std::string fullLine = "auth users = " + std::string(110, 'u') + ",abc";
    // 13 bytes of "auth users = ", 110 of u and 4 of ",abc".
    ASSERT_EQ(fullLine.size(), 127u);
    // 13 + 115 = 128 bytes, one more than the buffer holds. The existing line cannot even be read,
    // which gives a different code from a refused change.
    const std::string longLine = "auth users = " + std::string(115, 'u');
    struct Case {
        const char *what;
        std::string authUsers;
        std::string name;
        std::string secret;
        std::string result;
        std::string after;  // the "auth users" line after a change that was made
    };
    // Worked lengths: 123 + ",abcd" = 128 is refused and 123 + ",abc" = 127 fits. "bob:" with 3086
    // bytes of secret is 3090 and refused; with 3085 bytes it is 3089 and fits.
    const std::vector<Case> cases = {
        {"the line would not fit its buffer", "auth users = " + std::string(110, 'u'), "abcd", "s", "-1 0x0D00", ""},
        {"the line in the file does not fit it", longLine, "bob", "s", "-1 0x0100", ""},
        {"the secrets line would be longer than 3089", "auth users = bob", "bob", std::string(3089 - 3, 's'),
         "-1 0x0D00", ""},
        {"a line of 127 bytes fits", "auth users = " + std::string(110, 'u'), "abc", "s", "0 0x0000", fullLine},
        {"a secrets line of 3089 fits", "auth users = bob", "bob", std::string(3089 - 4, 's'), "0 0x0000",
         "auth users = bob"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ApplianceRoot root;
        const std::string conf = RsyncdConf(c.authUsers + "\nsecrets file = /etc/rsyncd.secrets\n");
        testsupport::WriteFile(root.host(kConf), conf);
        backuptest::WriteFileAs(root, kSecrets, "alice:a\n", 0640, 0, 25);
        const std::string out = Inside(root, [&] {
            const std::string outcome =
                Outcome(VEMONetBackupSetServerPasswd(nullptr, c.name.c_str(), c.secret.c_str(), NETBKP_OP_ADD));
            // Room for the longest secret line and its zero, so the read after a successful add
            // returns the whole secret.
            char buf[NETBKP_SECRET_LINE_MAX + 1] = {};
            // The read shows whether a refused add wrote a line: it must fail and leave buf empty.
            const std::string read = Outcome(VEMONetBackupGetServerPasswd(c.name.c_str(), buf, sizeof buf));
            backuptest::StopDaemon();
            return outcome + "\n" + read + " " + std::to_string(std::string(buf).size());
        });
        // Only the stop that ends the test follows the change's own stop and start.
        EXPECT_EQ(ScriptCalls(root), "stop\nstart\nstop\n");
        // A refused change leaves both files byte for byte as written.
        if (c.result != "0 0x0000") {
            EXPECT_EQ(out, c.result + "\n-1 0x2000 0");
            EXPECT_EQ(ReadFile(root.host(kConf)), conf);
            EXPECT_EQ(ReadFile(root.host(kSecrets)), "alice:a\n");
        } else {
            // The read returns the secret just written, so its length is the one given.
            EXPECT_EQ(out, "0 0x0000\n0 0x0000 " + std::to_string(c.secret.size()));
            EXPECT_EQ(ReadFile(root.host(kConf)),
                      RsyncdConf(c.after + "\nsecrets file = /etc/rsyncd.secrets\n"));
        }
    }
}

// A change that fails part-way (no configuration to change) starts the
// daemon again; one without a secrets file to remove from fails the same
// way.
TEST_F(RsyncAccounts, FailedChangesRestartTheDaemon)
{
    // No configuration exists in root_, so the add fails when it reads "auth users". The lambda
    // does not stop the daemon, so the script sees only the change's own stop and start.
    const std::string out = Inside(root_, [] {
        const std::string add = Outcome(VEMONetBackupSetServerPasswd(nullptr, "alice", "s", NETBKP_OP_ADD));
        return add;
    });
    EXPECT_EQ(out, "-1 0x0900");
    EXPECT_EQ(ScriptCalls(root_), "stop\nstart\n");
    // The failure comes before either file is created.
    EXPECT_EQ(ModeOwner(root_, kConf), "missing");
    EXPECT_EQ(ModeOwner(root_, kSecrets), "missing");
    EXPECT_THAT(root_.messages(),
                HasSubstr("netbkp_set_server_passwd NetBackupSetAuthUser("));
    EXPECT_THAT(root_.messages(),
                HasSubstr("): SLIBFileGetLine(szStrFile=[/etc/rsyncd.conf], szKey=[auth users]) failed"));

    // A second root with a configuration but no secrets file: the removal gets as far as the stat
    // of that file.
    testsupport::ApplianceRoot other;
    testsupport::WriteFile(other.host(kConf), RsyncdConf("auth users = alice\n"));
    const std::string removed = Inside(other, [] {
        const std::string outcome = Outcome(VEMONetBackupSetServerPasswd("alice", nullptr, nullptr, NETBKP_OP_REMOVE));
        backuptest::StopDaemon();
        return outcome;
    });
    EXPECT_EQ(removed, "-1 0x2700");
    EXPECT_EQ(ScriptCalls(other), "stop\nstart\nstop\n");
    EXPECT_THAT(other.messages(), HasSubstr("NetBackupDelSecret("));
    EXPECT_THAT(other.messages(), HasSubstr("): stat(/etc/rsyncd.secrets) failed! error_code[2]="));
}

// A stop or start that fails is logged; the change is made all the same.
TEST_F(RsyncAccounts, ScriptFailuresAreLogged)
{
    testsupport::WriteFile(root_.host(kConf), RsyncdConf("auth users = bob\n"));
    // The simulator's settings gain entries that make the script's stop and start fail, keeping
    // the settings already there.
    testsupport::WriteFile(sim::SettingsPath(root_.path()),
                           ReadFile(sim::SettingsPath(root_.path())) + "rsyncd.fail.stop=1\nrsyncd.fail.start=3\n");
    const std::string out = Inside(
        root_, [] { return Outcome(VEMONetBackupSetServerPasswd(nullptr, "alice", "s", NETBKP_OP_ADD)); });
    EXPECT_EQ(out, "0 0x0000");
    // The change is still made despite both failures.
    EXPECT_EQ(ReadFile(root_.host(kSecrets)), "alice:s\n");
    // MatchesRegex must match the whole log: exactly these two lines, with no other message.
    EXPECT_THAT(root_.messages(),
                testing::MatchesRegex("user.err [^:]+: netbkp_set_server_passwd VEMONetBackupSetServerPasswd\\([0-9]+\\): "
                                      "failed to stop S84rsyncd.sh.\n"
                                      "user.err [^:]+: netbkp_set_server_passwd:[0-9]+\\(VEMONetBackupSetServerPasswd\\): "
                                      "failed to start S84rsyncd.sh.\n"));
}

// Calls that name no change run nothing: the daemon is not even stopped.
TEST_F(RsyncAccounts, BadParametersTouchNothing)
{
    struct Case {
        const char *szOld;
        const char *szNew;
        const char *szSecret;
        int op;
    };
    // Op values 0 and 4 are none of the three operations. The other cases lack a name or secret
    // that the op needs, give an empty one, or contain a separator or a line break.
    const std::vector<Case> cases = {
        {nullptr, "alice", "s", 0},        {nullptr, "alice", "s", 4},       {nullptr, nullptr, "s", NETBKP_OP_ADD},
        {nullptr, "alice", nullptr, NETBKP_OP_ADD}, {nullptr, "alice", "", NETBKP_OP_ADD},
        {nullptr, "alice", "s", NETBKP_OP_CHANGE},  {"bob", nullptr, "s", NETBKP_OP_CHANGE},
        {"bob", "alice", nullptr, NETBKP_OP_CHANGE}, {nullptr, nullptr, nullptr, NETBKP_OP_REMOVE},
        {"", nullptr, nullptr, NETBKP_OP_REMOVE},
        // Names rsync or the secrets file would read differently, and lines
        // a secret would add.
        {nullptr, "al,ice", "s", NETBKP_OP_ADD},    {nullptr, "al:ice", "s", NETBKP_OP_ADD},
        {nullptr, "al ice", "s", NETBKP_OP_ADD},    {nullptr, "alice\nroot", "s", NETBKP_OP_ADD},
        {nullptr, "alice", "s\nroot:x", NETBKP_OP_ADD}, {"bob\n", "alice", "s", NETBKP_OP_CHANGE},
    };
    // A configuration is written but no secrets file. Afterwards the configuration is unchanged
    // and the secrets file is still missing.
    testsupport::WriteFile(root_.host(kConf), RsyncdConf("auth users = bob\n"));
    const std::string out = Inside(root_, [&] {
        std::string text;
        for (const Case &c : cases) text += Outcome(VEMONetBackupSetServerPasswd(c.szOld, c.szNew, c.szSecret, c.op)) + "\n";
        return text;
    });
    std::string expected;
    std::string log;
    for (size_t i = 0; i < cases.size(); ++i) {
        expected += "-1 0x0D00\n";
        log += "user.err x: netbkp_set_server_passwd VEMONetBackupSetServerPasswd(N) : bad parameters\n";
    }
    EXPECT_EQ(out, expected);
    // No script call means the parameters are checked before the daemon is stopped.
    EXPECT_EQ(ScriptCalls(root_), "");
    EXPECT_EQ(ReadFile(root_.host(kConf)), RsyncdConf("auth users = bob\n"));
    EXPECT_EQ(ModeOwner(root_, kSecrets), "missing");
    std::string messages = root_.messages();
    // The program tag and line numbers vary, so both are replaced before the log is compared
    // whole.
    messages = std::regex_replace(messages, std::regex("user.err [^:]+:"), "user.err x:");
    messages = std::regex_replace(messages, std::regex("\\([0-9]+\\)"), "(N)");
    EXPECT_EQ(messages, log);
}

// The secret of a device user: admin's is root's; what cannot be read or
// does not fit is an error, never a cut secret.
TEST_F(RsyncAccounts, GetServerPasswd)
{
    // root's secret contains "|", bob's is empty, and carol's line is commented out.
    backuptest::WriteFileAs(root_, kSecrets, "root:R|x\nbob:\nalice:0123456789\n# carol:c\n", 0640, 0, 25);
    const std::string out = Inside(root_, [] {
        std::string text;
        // buf is filled with 'Z' so a success must write its own terminating zero. The secret is
        // printed only when rc is 0.
        const auto get = [&text](const char *szUser, int cb) {
            char buf[64];
            std::memset(buf, 'Z', sizeof buf);
            const int rc = VEMONetBackupGetServerPasswd(szUser, buf, cb);
            text += std::string(szUser ? szUser : "(null)") + "/" + std::to_string(cb) + ": " + Outcome(rc) +
                    (rc == 0 ? " " + std::string(buf) : "") + "\n";
        };
        get("admin", 64);
        get("ADMIN", 64);
        get("root", 64);
        get("alice", 11);
        get("alice", 10);
        get("bob", 64);
        get("carol", 64);
        get("dave", 64);
        get(nullptr, 64);
        get("alice", 0);
        return text;
    });
    // admin, in any case, reads root's line. alice's 10 bytes need 11 with the zero, so a size of
    // 10 fails. bob's empty secret is an error of its own, and carol's commented line counts as
    // absent.
    EXPECT_EQ(out,
              "admin/64: 0 0x0000 R|x\n"
              "ADMIN/64: 0 0x0000 R|x\n"
              "root/64: 0 0x0000 R|x\n"
              "alice/11: 0 0x0000 0123456789\n"
              "alice/10: -1 0x0100\n"
              "bob/64: -1 0x4000\n"
              "carol/64: -1 0x2000\n"
              "dave/64: -1 0x2000\n"
              "(null)/64: -1 0x0D00\n"
              "alice/0: -1 0x0D00\n");
    // The three log lines come from the failed reads of bob and carol.
    EXPECT_THAT(root_.messages(), HasSubstr("VEMONetBackupGetServerPasswd("));
    EXPECT_THAT(root_.messages(), HasSubstr("): /etc/rsyncd.secrets format error! "));
    EXPECT_THAT(root_.messages(), HasSubstr("):can not get rsync server password! "));
}

}  // namespace
