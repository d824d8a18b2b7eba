// The real rsync daemon (Debian's, in an appliance with a network of its
// own) started by the accounts' own restart: a client logs in with the
// secret that was written, a wrong password and an account that is not in
// "auth users" are refused, the secrets file passes rsync's strict modes,
// and after a failed change the daemon serves again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "appliance_root.h"
#include "backup_test_support.h"
#include "slib/backup.h"
#include "slib/crypt.h"
#include "slib/err.h"
#include "temp_dir.h"

namespace {

using backuptest::Inside;
using backuptest::ModeOwner;
using backuptest::Outcome;
using backuptest::RsyncdConf;
using backuptest::RsyncList;
using backuptest::ScriptCalls;
using testing::HasSubstr;
using testsupport::ReadFile;

constexpr char kConf[] = "/etc/rsyncd.conf";
constexpr char kSecrets[] = "/etc/rsyncd.secrets";

// Inside: the secret the account changes store for a device user's
// password: the one-way cipher, "|", the Base64 of the reversible one
// (with the text's zero, as the callers pass it).
std::string SecretOf(const std::string &password)
{
    char crypted[64] = {};
    if (VEMONetBkpCryptPass(password.c_str(), crypted, sizeof crypted) < 0) return "crypt failed";
    std::string scrambled(password.size() + 1, '\0');
    if (VEMOStrCrypt(password.c_str(), scrambled.data(), static_cast<int>(scrambled.size())) < 0) {
        return "scramble failed";
    }
    const char *b64 = SzBase64EncodeOneLine(scrambled.data(), static_cast<int>(scrambled.size()));
    return std::string(crypted) + "|" + (b64 != nullptr ? b64 : "encode failed");
}

class RsyncDaemon : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root_.host("/volume1/backup"));
        testsupport::WriteFile(root_.host("/volume1/backup/report.txt"), "quarterly\n");
    }

    testsupport::ApplianceRoot root_;
};

// Secrets made by an older firmware with the mode a plain fopen gives them
// (0644, which rsync's strict modes refuse): the first change gives the
// file the mode and owner rsync takes.
TEST_F(RsyncDaemon, AcceptsTheSecretThatWasSet)
{
    testsupport::WriteFile(root_.host(kConf), RsyncdConf("auth users = bob\nsecrets file = /etc/rsyncd.secrets\n"));
    backuptest::WriteFileAs(root_, kSecrets, "bob:bobsecret\ncarol:carolsecret\n", 0644);
    const std::string out = Inside(root_, [] {
        const std::string secret = SecretOf("Pa55word");
        std::string text = Outcome(VEMONetBackupSetServerPasswd(nullptr, "alice", secret.c_str(), NETBKP_OP_ADD));
        text += "\nalice: " + std::to_string(RsyncList("alice", secret, "/tmp/listing"));
        text += "\nalice, wrong password: " + std::to_string(RsyncList("alice", secret + "x"));
        text += "\nalice, the plain password: " + std::to_string(RsyncList("alice", "Pa55word"));
        text += "\nbob: " + std::to_string(RsyncList("bob", "bobsecret"));
        // carol has a secret but is not in "auth users".
        text += "\ncarol: " + std::to_string(RsyncList("carol", "carolsecret"));
        text += "\nsecret: " + secret;
        backuptest::StopDaemon();
        return text;
    });
    const std::string secret = out.substr(out.rfind("secret: ") + 8);
    EXPECT_THAT(secret, testing::MatchesRegex("qe[./0-9A-Za-z]{11}\\|[+/0-9A-Za-z]+=*"));
    EXPECT_EQ(out, "0 0x0000\nalice: 0\nalice, wrong password: 5\nalice, the plain password: 5\nbob: 0\ncarol: 5\n"
                   "secret: " + secret);
    EXPECT_THAT(ReadFile(root_.host("/tmp/listing")), HasSubstr(" report.txt\n"));
    EXPECT_EQ(ReadFile(root_.host(kSecrets)), "bob:bobsecret\ncarol:carolsecret\nalice:" + secret + "\n");
    EXPECT_EQ(ModeOwner(root_, kSecrets), "0640 0 25");
    const std::string log = ReadFile(root_.host("/var/log/rsyncd.log"));
    EXPECT_THAT(log, HasSubstr("auth failed on module backup from UNDETERMINED (127.0.0.1) for alice: password mismatch"));
    EXPECT_THAT(log, HasSubstr("auth failed on module backup from UNDETERMINED (127.0.0.1) for carol: no matching rule"));
    EXPECT_THAT(log, testing::Not(HasSubstr("secrets file must not be")));
    EXPECT_EQ(ScriptCalls(root_), "stop\nstart\nstop\n");
}

// The device's admin logs in as root; renamed, an account logs in under its
// new name only; removed, not at all.
TEST_F(RsyncDaemon, AdminRenameAndRemove)
{
    testsupport::WriteFile(root_.host(kConf), RsyncdConf(""));
    const std::string out = Inside(root_, [] {
        const std::string admin = SecretOf("adminpw");
        const std::string dave = SecretOf("davepw");
        std::string text = Outcome(VEMONetBackupSetServerPasswd(nullptr, "admin", admin.c_str(), NETBKP_OP_ADD));
        text += " root " + std::to_string(RsyncList("root", admin));
        text += " admin " + std::to_string(RsyncList("admin", admin));
        text += "\n" + Outcome(VEMONetBackupSetServerPasswd(nullptr, "alice", "al1ce", NETBKP_OP_ADD));
        text += " alice " + std::to_string(RsyncList("alice", "al1ce"));
        text += "\n" + Outcome(VEMONetBackupSetServerPasswd("alice", "dave", dave.c_str(), NETBKP_OP_CHANGE));
        text += " dave " + std::to_string(RsyncList("dave", dave));
        text += " alice " + std::to_string(RsyncList("alice", "al1ce"));
        text += "\n" + Outcome(VEMONetBackupSetServerPasswd("dave", nullptr, nullptr, NETBKP_OP_REMOVE));
        text += " dave " + std::to_string(RsyncList("dave", dave));
        text += " root " + std::to_string(RsyncList("root", admin));
        backuptest::StopDaemon();
        return text;
    });
    EXPECT_EQ(out,
              "0 0x0000 root 0 admin 5\n"
              "0 0x0000 alice 0\n"
              "0 0x0000 dave 0 alice 5\n"
              "0 0x0000 dave 5 root 0");
    EXPECT_EQ(ModeOwner(root_, kSecrets), "0640 0 25");
}

// A change refused (the name list would not fit its line) and one that
// failed part-way (no secrets file to remove from) leave the daemon
// serving the accounts it had.
TEST_F(RsyncDaemon, ServesAgainAfterAFailedChange)
{
    const std::string full = "auth users = alice," + std::string(100, 'u');
    testsupport::WriteFile(root_.host(kConf), RsyncdConf(full + "\nsecrets file = /etc/rsyncd.secrets\n"));
    backuptest::WriteFileAs(root_, kSecrets, "alice:al1ce\n", 0640, 0, 25);
    const std::string out = Inside(root_, [] {
        std::string text = Outcome(VEMONetBackupSetServerPasswd(nullptr, "bobbybobbybobby", "s", NETBKP_OP_ADD));
        text += " alice " + std::to_string(RsyncList("alice", "al1ce"));
        ::unlink(SZF_RSYNCD_SECRETS);
        text += "\n" + Outcome(VEMONetBackupSetServerPasswd(std::string(100, 'u').c_str(), nullptr, nullptr,
                                                            NETBKP_OP_REMOVE));
        // The daemon runs: it answers, and refuses alice, whose secret is gone.
        text += " alice " + std::to_string(RsyncList("alice", "al1ce"));
        backuptest::StopDaemon();
        return text;
    });
    EXPECT_EQ(out, "-1 0x0D00 alice 0\n-1 0x2700 alice 5");
    EXPECT_EQ(ScriptCalls(root_), "stop\nstart\nstop\nstart\nstop\n");
    EXPECT_THAT(ReadFile(root_.host("/var/log/rsyncd.log")), HasSubstr("rsync allowed access on module backup"));
}

}  // namespace
