// What a batch of account changes carries on into the rest of the system,
// each follow-up called as the batch calls it, inside virtual appliances:
// the AFP guest switch (exact bytes, mode, owner, links never written
// through), the backup-server account (the rsync files and "smmsp" after
// each kind of change, the stored secret kept for an unchanged hash, no
// password in the log), home folders (moved by rename and never over
// another, made with their mode and owner, links never followed) and the
// FTP chroot list.
#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../backup/backup_test_support.h"
#include "inside.h"
#include "slib/autoblock.h"
#include "slib/backup.h"
#include "slib/crypt.h"
#include "slib/file.h"
#include "slib/group.h"
#include "user_set_followups.h"
#include "user_test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::ReadFile;
using testsupport::WriteFile;
using usertest::InodeOf;
using usertest::Result;

// "1", or "0 <code>" when the follow-up reported a failure.
std::string Outcome(bool ok) { return ok ? "1" : "0 " + usertest::ErrText(); }

// "mode uid gid" of an entry of the root (a link itself, not its target),
// "link" for a link, "missing" without one.
std::string Entry(const testsupport::ApplianceRoot &root, const std::string &path)
{
    struct stat st{};
    if (::lstat(root.host(path).c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link";
    char text[64];
    std::snprintf(text, sizeof text, "%s %04o %u %u", S_ISDIR(st.st_mode) ? "dir" : "file",
                  static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_gid));
    return text;
}

// ---------------------------------------------------------------------------
// The AFP guest switch.

constexpr char kAfpdConf[] = "/usr/vemo/etc/afpd.conf";

// Comments, blank lines, a CR before a newline and a last line without one
// stay as they are; only the module names change, comments included.
const std::string kAfpdGuest =
    "# afpd.conf: uams_guest.so lets guests in\n"
    "\n"
    "- -tcp -noddp -uamlist uams_dhx.so,uams_guest.so -nosavepassword\r\n"
    "\"Brimbox 2\" -uamlist uams_guest.so,uams_guest.so";
const std::string kAfpdNoGuest =
    "# afpd.conf: uams_noguest.so lets guests in\n"
    "\n"
    "- -tcp -noddp -uamlist uams_dhx.so,uams_noguest.so -nosavepassword\r\n"
    "\"Brimbox 2\" -uamlist uams_noguest.so,uams_noguest.so";

class AfpdRoot : public testsupport::ApplianceRoot {
public:
    // The file with an unusual mode and owner, so that keeping them shows.
    explicit AfpdRoot(const std::string &text)
    {
        WriteFile(host(kAfpdConf), text);
        EXPECT_EQ(::chmod(host(kAfpdConf).c_str(), 0604), 0);
        EXPECT_EQ(::chown(host(kAfpdConf).c_str(), 12, 34), 0);
    }
};

TEST(SetGuestAfpd, SwitchesTheGuestModuleAndKeepsEveryOtherByte)
{
    struct Case {
        const char *what;
        std::string before;
        bool withPassword;
        std::string after;
        bool replaced;  // a new file (else the same inode)
    };
    const std::string noList = "- -tcp -noddp uams_guest.so\n";
    const Case cases[] = {
        {"a password shuts guests out", kAfpdGuest, true, kAfpdNoGuest, true},
        {"no password lets them in", kAfpdNoGuest, false, kAfpdGuest, true},
        {"already shut out: left alone", kAfpdNoGuest, true, kAfpdNoGuest, false},
        {"already let in: left alone", kAfpdGuest, false, kAfpdGuest, false},
        {"no module list: left alone", noList, true, noList, false},
        {"empty file: left alone", "", true, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AfpdRoot root(c.before);
        const ino_t before = InodeOf(root.host(kAfpdConf));
        EXPECT_EQ(testinside::Run(root, [&] { return Outcome(slib::user::SetGuestAfpd(c.withPassword)); }), "1");
        EXPECT_EQ(ReadFile(root.host(kAfpdConf)), c.after);
        EXPECT_EQ(InodeOf(root.host(kAfpdConf)) != before, c.replaced);
        EXPECT_EQ(Entry(root, kAfpdConf), "file 0604 12 34");
        // No temporary file is left beside it.
        EXPECT_EQ(::access(root.host(std::string(kAfpdConf) + ".tmp").c_str(), F_OK), -1);
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(SetGuestAfpd, MissingConfigurationIsReportedAndNotMade)
{
    testsupport::ApplianceRoot root;
    EXPECT_EQ(testinside::Run(root, [] { return Outcome(slib::user::SetGuestAfpd(true)); }), "0 0x0700");
    EXPECT_EQ(Entry(root, kAfpdConf), "missing");
    EXPECT_THAT(root.messages(), HasSubstr("/usr/vemo/etc/afpd.conf not found!"));
}

// A link at the file's name, and one at the fixed name a copy would once
// have been made under: neither target is written, the file's name gets a
// file of its own.
TEST(SetGuestAfpd, LinksAreNeverWrittenThrough)
{
    testsupport::ApplianceRoot root;
    const std::string real = "/usr/vemo/etc/afpd.real";
    const std::string victim = "/etc/victim";
    WriteFile(root.host(real), kAfpdGuest);
    WriteFile(root.host(victim), "keep\n");
    ASSERT_EQ(::symlink(real.c_str(), root.host(kAfpdConf).c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), root.host(std::string(kAfpdConf) + ".tmp").c_str()), 0);
    EXPECT_EQ(testinside::Run(root, [] { return Outcome(slib::user::SetGuestAfpd(true)); }), "1");
    EXPECT_EQ(ReadFile(root.host(real)), kAfpdGuest);
    EXPECT_EQ(ReadFile(root.host(victim)), "keep\n");
    EXPECT_EQ(Entry(root, std::string(kAfpdConf) + ".tmp"), "link");
    EXPECT_THAT(Entry(root, kAfpdConf), HasSubstr("file "));
    EXPECT_EQ(ReadFile(root.host(kAfpdConf)), kAfpdNoGuest);
}

// ---------------------------------------------------------------------------
// The backup-server account.

constexpr char kSecrets[] = "/etc/rsyncd.secrets";
constexpr char kPassword[] = "Tr0ub4dor&3";
const std::string kStoredRoot = "root:qeStoredHash|U3RvcmVk";

std::string Base64(const std::string &bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The secret the rsync daemon and the device keep for a password, made
// here from its parts: libcrypt's DES form with the salt "qelt", and the
// reversible scrambling in Base64 of the text with its terminating zero
// (the encoder stops at a group that begins with it). Inside an appliance:
// the scrambling's key is one of its settings.
std::string SecretOf(const std::string &password)
{
    const char *crypted = crypt(password.c_str(), "qelt");
    if (crypted == nullptr) return "<no crypt>";
    const std::string oneWay = crypted;
    std::string scrambled(password.size() + 1, '\0');
    if (VEMOStrCrypt(password.c_str(), scrambled.data(), static_cast<int>(scrambled.size())) != 0) {
        return "<no scrambling>";
    }
    // A zero byte inside the scrambled text would end the encoding early:
    // not the case for the passwords used here.
    if (scrambled.find('\0') != password.size()) return "<a zero byte inside>";
    if (password.size() % 3 == 0) scrambled.pop_back();
    return oneWay + "|" + Base64(scrambled);
}

// The account files as a batch left them: names renamed in all four.
void RenameInAccountFiles(const testsupport::ApplianceRoot &root, const std::string &from, const std::string &to)
{
    for (const char *file : {SZF_PASSWD, SZF_SHADOW, SZF_VEMOUSER_CONF, SZF_SMBPASSWD}) {
        std::string text = ReadFile(root.host(file));
        const size_t at = text.rfind(from + ":", 0) == 0 ? 0 : text.find("\n" + from + ":");
        ASSERT_NE(at, std::string::npos) << from << " in " << file;
        text.replace(at == 0 ? 0 : at + 1, from.size(), to);
        WriteFile(root.host(file), text);
        ASSERT_TRUE(usertest::SetMtime(root.host(file), 1700000000));
    }
}

std::string SmmspLine(const testsupport::ApplianceRoot &root)
{
    for (const std::string &line : testsupport::Lines(ReadFile(root.host(SZF_GROUP)))) {
        if (line.rfind("smmsp:", 0) == 0) return line;
    }
    return "<none>";
}

struct BackupCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> before;  // accounts as they were before the batch
    const char *smmspMembers;
    const char *authUsers;
    std::string secrets;
    std::vector<std::pair<std::string, std::string>> written;  // what the batch wrote
    const char *oldName;
    const char *newName;
    std::string password;
    const char *result;
    // Afterwards; kSame: the same file, byte for byte.
    std::string smmsp;
    std::string authUsersAfter;
    std::string secretsAfter;
};

const std::string kSame = "<the same file>";

TEST(FollowBackupAccount, RsyncAccountAndSmmspFollowEachKindOfChange)
{
    std::string fresh;
    std::string ofHash;
    {
        testsupport::ApplianceRoot root;
        const std::vector<std::string> made = testsupport::Lines(
            testinside::Run(root, [] { return SecretOf(kPassword) + "\n" + SecretOf(usertest::kHash) + "\n"; }));
        ASSERT_EQ(made.size(), 2u);
        fresh = made[0];
        ofHash = made[1];
        ASSERT_EQ(fresh.find('<'), std::string::npos) << fresh;
        ASSERT_EQ(ofHash.find('<'), std::string::npos) << ofHash;
    }
    const std::string stored = kStoredRoot.substr(5);
    const std::string jose = usertest::kJose;
    const std::vector<BackupCase> cases = {
        {"a new backup account", {}, "smmsp", "root", kStoredRoot + "\n", {{jose, "rsync"}}, nullptr, "rsync",
         kPassword, "1", "smmsp:x:25:smmsp,rsync", "root,rsync",
         kStoredRoot + "\nrsync:" + fresh + "\n"},
        {"a new account that is none", {}, "smmsp", "root", kStoredRoot + "\n", {{jose, "carol"}}, nullptr, "carol",
         kPassword, "1", kSame, kSame, kSame},
        {"renamed to a backup account", {}, "smmsp", "root", kStoredRoot + "\n", {{"bob", "rsync"}}, "bob", "rsync",
         kPassword, "1", "smmsp:x:25:smmsp,rsync", "root,rsync",
         kStoredRoot + "\nrsync:" + fresh + "\n"},
        {"renamed from a backup account", {{jose, "rsync"}}, "smmsp,rsync", "root,rsync",
         kStoredRoot + "\nrsync:old\n", {{"rsync", "robert"}}, "rsync", "robert", kPassword, "1",
         "smmsp:x:25:smmsp", "root", kStoredRoot + "\n"},
        {"admin renamed to rsync: the account root becomes rsync", {}, "smmsp,admin", "root", kStoredRoot + "\n",
         {{"admin", "rsync"}}, "admin", "rsync", kPassword, "1", "smmsp:x:25:smmsp,rsync", "rsync",
         "rsync:" + fresh + "\n"},
        {"admin's new password, written for root", {}, "smmsp,admin", "root", kStoredRoot + "\nbob:b\n", {},
         "admin", "admin", kPassword, "1", kSame, "root", "root:" + fresh + "\nbob:b\n"},
        {"admin renamed with its hash unchanged: the stored secret goes along", {}, "smmsp,admin", "root",
         kStoredRoot + "\n", {{"admin", "rsync"}}, "admin", "rsync", usertest::kHash, "1", "smmsp:x:25:smmsp,rsync",
         "rsync", "rsync:" + stored + "\n"},
        {"a hash for a new backup account is taken as its password", {}, "smmsp", "root", kStoredRoot + "\n",
         {{jose, "rsync"}}, nullptr, "rsync", usertest::kHash, "1", "smmsp:x:25:smmsp,rsync", "root,rsync",
         kStoredRoot + "\nrsync:" + ofHash + "\n"},
        {"an unchanged hash and no stored secret: nothing changes", {}, "smmsp,admin", "root", "bob:b\n", {},
         "admin", "admin", usertest::kHash, "0 0x2000", kSame, kSame, kSame},
    };
    for (const BackupCase &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ApplianceRoot root(testsupport::WithAccounts(sim::Accounts::kLocal));
        for (const auto &[from, to] : c.before) RenameInAccountFiles(root, from, to);
        std::string group = ReadFile(root.host(SZF_GROUP));
        group.replace(group.find("smmsp:x:25:\n"), 12, std::string("smmsp:x:25:") + c.smmspMembers + "\n");
        WriteFile(root.host(SZF_GROUP), group);
        const std::string conf = backuptest::RsyncdConf(std::string("auth users = ") + c.authUsers +
                                                        "\nsecrets file = /etc/rsyncd.secrets\n");
        WriteFile(root.host(SZF_RSYNCD_CONF), conf);
        backuptest::WriteFileAs(root, kSecrets, c.secrets, 0640, 0, 25);
        // The group cache as the accounts were, then the files as written.
        EXPECT_EQ(testinside::Run(root,
                                  [] {
                                      PVEMOGROUP g = nullptr;
                                      const int rc = VEMOGroupGet("smmsp", &g);
                                      std::free(g);
                                      return Result(rc);
                                  }),
                  "0");
        for (const auto &[from, to] : c.written) RenameInAccountFiles(root, from, to);
        const std::string groupBefore = ReadFile(root.host(SZF_GROUP));
        const ino_t inodes[] = {InodeOf(root.host(SZF_GROUP)), InodeOf(root.host(SZF_RSYNCD_CONF)),
                                InodeOf(root.host(kSecrets))};

        const std::string out = backuptest::Inside(root, [&] {
            if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
                return "lock " + usertest::ErrText();
            }
            const std::string rc =
                Outcome(slib::user::FollowBackupAccount(c.oldName, c.newName, c.password.c_str()));
            SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB);
            backuptest::StopDaemon();
            return rc;
        });
        EXPECT_EQ(out, c.result);
        if (c.smmsp == kSame) {
            EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), groupBefore);
            EXPECT_EQ(InodeOf(root.host(SZF_GROUP)), inodes[0]);
        } else {
            EXPECT_EQ(SmmspLine(root), c.smmsp);
        }
        if (c.authUsersAfter == kSame) {
            EXPECT_EQ(ReadFile(root.host(SZF_RSYNCD_CONF)), conf);
            EXPECT_EQ(InodeOf(root.host(SZF_RSYNCD_CONF)), inodes[1]);
        } else {
            EXPECT_EQ(ReadFile(root.host(SZF_RSYNCD_CONF)),
                      backuptest::RsyncdConf("auth users = " + c.authUsersAfter +
                                             "\nsecrets file = /etc/rsyncd.secrets\n"));
        }
        if (c.secretsAfter == kSame) {
            EXPECT_EQ(ReadFile(root.host(kSecrets)), c.secrets);
            EXPECT_EQ(InodeOf(root.host(kSecrets)), inodes[2]);
        } else {
            EXPECT_EQ(ReadFile(root.host(kSecrets)), c.secretsAfter);
        }
        EXPECT_EQ(backuptest::ModeOwner(root, kSecrets), "0640 0 25");
        // Neither the password nor anything made of it reaches the log.
        const std::string messages = root.messages();
        for (const std::string &secret : {std::string(kPassword), fresh, ofHash, stored}) {
            EXPECT_THAT(messages, Not(HasSubstr(secret)));
            EXPECT_THAT(messages, Not(HasSubstr(secret.substr(0, secret.find('|')))));
        }
        if (std::string(c.result) != "1") {
            EXPECT_THAT(messages, HasSubstr("VEMONetBackupGetServerPasswd() failed!! szOldName=[admin]"));
        }
    }
}

// ---------------------------------------------------------------------------
// Home folders.

const std::string kHomes = SZD_USER_HOMES;

// A root whose homes folder holds bob's (with a file) and alice's; with
// onVolume, "/var/services/homes" is a link to a folder of the volume, as
// on the appliance.
class HomesRoot : public testsupport::ApplianceRoot {
public:
    explicit HomesRoot(bool onVolume = false) : real_(onVolume ? "/volume1/homes" : kHomes)
    {
        EXPECT_EQ(::mkdir(host("/var/services").c_str(), 0755), 0);
        EXPECT_EQ(::mkdir(host(real_).c_str(), 0755), 0);
        // The link's target is a path of the appliance: from outside the
        // folders are reached by their real path only.
        if (onVolume) {
            EXPECT_EQ(::symlink(real_.c_str(), host(kHomes).c_str()), 0);
        }
        for (const char *name : {"bob", "alice"}) {
            EXPECT_EQ(::mkdir(home(name).c_str(), 0700), 0);
            WriteFile(home(name) + "/notes", std::string(name) + "'s\n");
        }
        // A folder rename(2) alone would replace.
        EXPECT_EQ(::mkdir(home("empty").c_str(), 0700), 0);
    }
    // A home folder as seen from outside.
    std::string home(const std::string &name) const { return host(real_ + "/" + name); }
    // The home folders by name, each with the text of its notes ("-" for
    // none).
    std::string Listing() const
    {
        std::string out;
        for (const char *name : {"alice", "bob", "Bob", "empty", "robert", "x"}) {
            struct stat st{};
            if (::lstat(home(name).c_str(), &st) != 0) continue;
            const std::string notes = ReadFile(home(name) + "/notes");
            out += std::string(name) + ":" + (S_ISDIR(st.st_mode) ? (notes.empty() ? "-\n" : notes) : "?\n");
        }
        return out;
    }

private:
    std::string real_;
};

TEST(MoveHome, RenamesTheFolderNeverOverAnother)
{
    struct Case {
        const char *from;
        const char *to;
        const char *result;
        const char *listing;
    };
    const char *const kUntouched = "alice:alice's\nbob:bob's\nempty:-\n";
    const Case cases[] = {
        {"bob", "robert", "1", "alice:alice's\nempty:-\nrobert:bob's\n"},
        {"bob", "Bob", "1", "alice:alice's\nBob:bob's\nempty:-\n"},
        {"bob", "alice", "0 0x2800", kUntouched},
        {"bob", "empty", "0 0x2800", kUntouched},
        {"carol", "x", "0 0x0700", kUntouched},
        {"..", "x", "0 0x1A00", kUntouched},
        {".", "x", "0 0x1A00", kUntouched},
        {"bob", "..", "0 0x1A00", kUntouched},
        {"bob", "...", "0 0x1A00", kUntouched},
        {"bob", "x/notes", "0 0x1A00", kUntouched},
        {"../homes/bob", "x", "0 0x1A00", kUntouched},
        {"bob", "", "0 0x1A00", kUntouched},
    };
    for (const bool onVolume : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (onVolume ? " (homes on the volume)" : ""));
            HomesRoot root(onVolume);
            EXPECT_EQ(testinside::Run(root, [&] { return Outcome(slib::user::MoveHome(c.from, c.to)); }), c.result);
            EXPECT_EQ(root.Listing(), c.listing);
        }
    }
}

TEST(CreateHome, MakesTheFolderForTheAccountAndNeverFollowsALink)
{
    HomesRoot root;
    ASSERT_EQ(::mkdir(root.host("/volume1/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("/volume1/elsewhere", root.host(kHomes + "/eve").c_str()), 0);
    ASSERT_EQ(::symlink("/volume1/gone", root.host(kHomes + "/dangling").c_str()), 0);
    WriteFile(root.host(kHomes + "/frank"), "a file\n");
    struct Case {
        const char *name;
        const char *result;
        const char *entry;  // afterwards
    };
    const Case cases[] = {
        // Made under a umask that would take the others' bits away.
        {"carol", "1", "dir 0755 1030 100"},
        // An existing folder is given to the account and keeps its mode.
        {"alice", "1", "dir 0700 1030 100"},
        {"eve", "0 0x0900", "link"},
        {"dangling", "0 0x0900", "link"},
        {"frank", "0 0x0900", "file 0644 0 0"},
        {"..", "0 0x1A00", nullptr},
        {"a/b", "0 0x1A00", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testinside::Run(root,
                                  [&] {
                                      ::umask(077);
                                      return Outcome(slib::user::CreateHome(c.name, 1030, 100));
                                  }),
                  c.result);
        if (c.entry != nullptr) {
            EXPECT_EQ(Entry(root, kHomes + "/" + c.name), c.entry);
        }
    }
    // What the links point to stays root's.
    EXPECT_EQ(Entry(root, "/volume1/elsewhere"), "dir 0700 0 0");
    EXPECT_EQ(Entry(root, "/volume1/gone"), "missing");
    EXPECT_EQ(Entry(root, kHomes + "/a"), "missing");
    EXPECT_EQ(ReadFile(root.host(kHomes + "/frank")), "a file\n");
    const std::string messages = root.messages();
    EXPECT_THAT(messages, HasSubstr("mkdir user home folder failed. errno:20, message:Not a directory"));
}

TEST(CreateHome, WithoutTheHomesFolderNothingIsMade)
{
    testsupport::ApplianceRoot root;
    EXPECT_EQ(testinside::Run(root, [] { return Outcome(slib::user::CreateHome("carol", 1030, 100)); }), "0 0x0900");
    EXPECT_EQ(Entry(root, "/var/services"), "missing");
    EXPECT_THAT(root.messages(), HasSubstr("mkdir user home folder failed. errno:2, message:"));
}

TEST(UserHomeEnabled, OnlyTheValueYes)
{
    struct Case {
        const char *line;
        bool enabled;
    };
    const Case cases[] = {
        {"userHomeEnable=\"yes\"\n", true}, {"userHomeEnable=yes\n", true},   {"userHomeEnable=\"no\"\n", false},
        {"userHomeEnable=\"yesno\"\n", false}, {"userHomeEnable=\"\"\n", false}, {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::ApplianceRoot root;
        WriteFile(root.host(SZF_VEMOINFO_CONF), ReadFile(root.host(SZF_VEMOINFO_CONF)) + c.line);
        EXPECT_EQ(testinside::Run(root, [] { return std::to_string(slib::user::UserHomeEnabled()); }),
                  c.enabled ? "1" : "0");
    }
}

// ---------------------------------------------------------------------------
// The FTP chroot list.

constexpr char kChroot[] = SZF_FTP_CHROOT_CONF;
const std::string kChrootList = "# confined to their homes\nalice\nBOB\ncarol\n";

TEST(FollowFtpChroot, RenamedNamesOnTheListAreReplaced)
{
    using Renames = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char *what;
        Renames renames;
        const char *after;  // null: the same file, untouched
    };
    const std::vector<Case> cases = {
        {"a name listed in other letters", {{"bob", "robert"}}, "alice\ncarol\nrobert\n"},
        {"a change of letter case", {{"carol", "Carol"}}, "alice\nBOB\nCarol\n"},
        {"several, some not listed", {{"bob", "robert"}, {"dave", "dan"}, {"alice", "ann"}}, "carol\nrobert\nann\n"},
        {"no name listed", {{"dave", "dan"}}, nullptr},
        {"a name written again as it was", {{"alice", "alice"}}, nullptr},
        {"nothing renamed", {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ApplianceRoot root;
        WriteFile(root.host(kChroot), kChrootList);
        const ino_t before = InodeOf(root.host(kChroot));
        EXPECT_EQ(testinside::Run(root, [&] { return Outcome(slib::user::FollowFtpChroot(c.renames)); }), "1");
        if (c.after == nullptr) {
            EXPECT_EQ(ReadFile(root.host(kChroot)), kChrootList);
            EXPECT_EQ(InodeOf(root.host(kChroot)), before);
        } else {
            EXPECT_EQ(ReadFile(root.host(kChroot)), c.after);
        }
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(FollowFtpChroot, MissingListStaysMissingAndAnUnreadableOneFails)
{
    testsupport::ApplianceRoot root;
    const std::vector<std::pair<std::string, std::string>> renames = {{"bob", "robert"}};
    EXPECT_EQ(testinside::Run(root, [&] { return Outcome(slib::user::FollowFtpChroot(renames)); }), "1");
    EXPECT_EQ(Entry(root, kChroot), "missing");

    ASSERT_EQ(::mkdir(root.host(kChroot).c_str(), 0755), 0);
    EXPECT_EQ(testinside::Run(root, [&] { return Outcome(slib::user::FollowFtpChroot(renames)); }), "0 0x0A00");
    EXPECT_THAT(root.messages(), HasSubstr("VEMOFTPEnumChrootUser failed!! vemoerr=0x0A00"));
}

}  // namespace
