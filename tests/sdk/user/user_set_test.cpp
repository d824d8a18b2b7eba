// Account changes as the rest of the system makes them, inside virtual
// appliances with the fixture accounts: creations, updates and renames in
// batches (ids chosen at the edges of the range, items that fail beside
// items that succeed, an item whose store write fails part-way), what a
// rename carries into group and share lists, home folders, the FTP chroot
// list and the signals to the system daemon and the download scheduler,
// password hashes handed over ready-made, and the logins the written files
// allow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon_stand_in.h"
#include "traced_run.h"
#include "inside.h"
#include "slib/file.h"
#include "slib/group.h"
#include "slib/share.h"
#include "user_test_support.h"

using testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::SmbConfValue;
using testsupport::WriteFile;
using usertest::Fields;
using usertest::InodeOf;
using usertest::LineOf;
using usertest::OpensslNtHash;
using usertest::Result;

namespace {

constexpr const char *kScemd = "/usr/sbin/scemd";
constexpr const char *kScemdPid = "/var/run/scemd.pid";
constexpr const char *kScemdRecord = "/tmp/scemd.record";
constexpr const char *kScheduler = "/usr/vemo/bin/scheduler";
constexpr const char *kSchedulerRecord = "/tmp/scheduler.record";
constexpr const char *kFtpChroot = "/usr/vemo/etc/ftpchroot.conf";

const std::vector<std::string> kAccountFiles = {SZF_PASSWD, SZF_SHADOW, SZF_VEMOUSER_CONF, SZF_SMBPASSWD};

// One change of a batch: the old name (null creates) and the record.
struct Change {
    Change(const char *old, std::string n, std::string pw = "password", int id = -1)
        : oldName(old), name(std::move(n)), password(std::move(pw)), uid(id)
    {
    }
    const char *oldName;
    std::string name;
    std::string password;
    int uid;
    int gid = -1;
    std::string desc;
};

// Records for the library, freed with the batch.
class Batch {
public:
    explicit Batch(const std::vector<Change> &changes)
    {
        for (const Change &c : changes) {
            PVEMOUSER u = nullptr;
            auto z = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
            VEMOUserAlloc(&u, c.name.c_str(), c.password.c_str(), c.uid, c.gid, z(c.desc), nullptr, nullptr, -1, 0,
                          nullptr, 0);
            users_.push_back(u);
            oldNames_.push_back(c.oldName);
        }
    }
    ~Batch()
    {
        for (PVEMOUSER u : users_) std::free(u);
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    int Run() { return VEMOUserSetMulti(oldNames_.data(), users_.data(), static_cast<int>(users_.size())); }

private:
    std::vector<PVEMOUSER> users_;
    std::vector<const char *> oldNames_;
};

std::string SetMulti(const std::vector<Change> &changes)
{
    Batch batch(changes);
    return Result(batch.Run());
}

std::vector<ino_t> Inodes(const ApplianceRoot &root, const std::vector<std::string> &paths)
{
    std::vector<ino_t> out;
    for (const std::string &p : paths) out.push_back(InodeOf(root.host(p)));
    return out;
}

std::vector<std::string> CacheFiles()
{
    std::vector<std::string> out;
    for (const std::string &suffix : usertest::Suffixes()) out.push_back(usertest::LivePath(suffix));
    return out;
}

// A root with the fixture accounts, homes for them, a group and a share
// that name bob, bob on the FTP chroot list, home folders switched on, and
// the two daemons that are told of account changes installed.
class Root : public ApplianceRoot {
public:
    Root() : ApplianceRoot(testsupport::WithAccounts(sim::Accounts::kLocal))
    {
        WriteFile(host(SZF_GROUP), "smmsp:x:25:\nusers:x:100:\nadministrators:x:101:admin\nstaff:x:70001:alice,bob\n");
        WriteFile(host(SZF_GROUP_DESC), "");
        WriteFile(host(SZF_SMB_CONF), "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n"
                                      "[docs]\n\tpath=/volume1/docs\n\tguest ok=no\n\twriteable=no\n"
                                      "\twrite list=alice,bob\n\tread list=@staff,BOB\n");
        WriteFile(host(kFtpChroot), "alice\nbob\n");
        WriteFile(host(SZF_VEMOINFO_CONF), ReadFile(host(SZF_VEMOINFO_CONF)) + "userHomeEnable=\"yes\"\n");
        WriteFile(host(SZF_VEMOINFO_DEFAULTS),
                  ReadFile(host(SZF_VEMOINFO_DEFAULTS)) + "support_download=\"yes\"\n");
        for (const char *name : {"alice", "bob"}) {
            std::filesystem::create_directories(host(std::string(SZD_USER_HOMES) + "/" + name));
            WriteFile(host(std::string(SZD_USER_HOMES) + "/" + name + "/notes.txt"), name);
        }
        standin::Install(*this, SCHEDULER_RECORDER, kScemd);
        standin::Install(*this, SCHEDULER_RECORDER, kScheduler);
    }
    std::string Home(const std::string &name) const
    {
        return host(std::string(SZD_USER_HOMES) + "/" + name);
    }
};

// Runs fn inside root with both daemons recording; "<fn's text> | <scemd's
// record> | <scheduler's record>", each record ending in TERM.
std::string WithDaemons(const ApplianceRoot &root, const std::function<std::string()> &fn)
{
    return testinside::Run(root, [&]() -> std::string {
        const pid_t scemd = standin::Start(kScemd, kScemdRecord, kScemdPid);
        const pid_t scheduler = standin::Start(kScheduler, kSchedulerRecord);
        if (scemd < 0 || scheduler < 0) return "daemons not started";
        const std::string out = fn();
        standin::Stop(scemd);
        standin::Stop(scheduler);
        auto record = [](const char *path) {
            std::string text = ReadFile(path);
            for (char &c : text) c = c == '\n' ? ' ' : c;
            return text;
        };
        return out + " | " + record(kScemdRecord) + "| " + record(kSchedulerRecord);
    });
}

// Inside the appliance: whether password logs name in through "/etc/shadow"
// as a login program checks it (crypt with the stored hash as the salt).
std::string LoginCheck(const std::string &name, const std::string &password)
{
    const std::vector<std::string> fields = Fields(LineOf(ReadFile(SZF_SHADOW), name));
    if (fields.size() != 9) return "no shadow line";
    const std::string &hash = fields[1];
    crypt_data data{};
    const char *again = crypt_r(password.c_str(), hash.c_str(), &data);
    return again != nullptr && hash == again ? "login ok" : "login refused";
}

// ---- Creations ----

// A creation takes the first free id after the one handed out last and
// records it; a caller-given id leaves the marker alone.
TEST(UserSetMulti, CreationsChooseTheNextFreeIdAndRecordIt)
{
    Root root;
    const std::string out = testinside::Run(root, [] {
        std::string text = SetMulti({{nullptr, "c1031", "pw", 1031}, {nullptr, "c1032", "pw", 1032}});
        PVEMOUSERDB db = VEMOUserDBOpen();
        int32_t current = 1030;
        text += " " + Result(VEMOBDbSet(db->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &current,
                                        sizeof current));
        VEMOUserDBClose(db);
        text += " " + SetMulti({{nullptr, "carol"}});
        PVEMOUSER u = nullptr;
        text += " " + Result(VEMOUserGet("carol", &u));
        text += " uid=" + std::to_string(u != nullptr ? u->uid : -1);
        std::free(u);
        return text;
    });
    EXPECT_EQ(out, "0 0 0 0 uid=1033") << root.messages();
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_PASSWD)), "carol"),
              "carol:x:1033:100::/var/services/homes/carol:/bin/csh");
    EXPECT_THAT(ReadFile(root.host(SZF_VEMOUSER_CONF)), testing::StartsWith("#$_@UID__INDEX@_$1033$\n"));
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_VEMOUSER_CONF)), "carol"), "carol:0:");
    // The new account's home, owned by it.
    struct stat st{};
    ASSERT_EQ(::lstat(root.Home("carol").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 1033u);
    EXPECT_EQ(st.st_gid, 100u);
}

// The files after a creation let the account log in with its password,
// and its NT hash is the MD4 of the UTF-16LE password.
TEST(UserSetMulti, ACreatedAccountLogsInWithItsPassword)
{
    Root root;
    const std::string password = "S3cret pa\xC3\x9F";
    const std::string out = testinside::Run(root, [&] {
        std::string text = SetMulti({{nullptr, "dave", password}});
        text += " " + LoginCheck("dave", password);
        return text + " " + LoginCheck("dave", "password");
    });
    EXPECT_EQ(out, "0 login ok login refused") << ReadFile(root.host(SZF_SHADOW)) << root.messages();
    const std::vector<std::string> smb = Fields(LineOf(ReadFile(root.host(SZF_SMBPASSWD)), "dave"));
    ASSERT_EQ(smb.size(), 7u);
    EXPECT_EQ(smb[3], OpensslNtHash(password));
}

// ---- Batches that fail in part or whole ----

// Failed items (an existing name in any letter case, a bad record) do not
// stop the others; a batch where nothing succeeds writes no file.
TEST(UserSetMulti, FailedItemsLeaveTheRestAndAllFailedWritesNothing)
{
    {
        Root root;
        const std::string passwdBefore = ReadFile(root.host(SZF_PASSWD));
        const std::string out = testinside::Run(root, [] { return SetMulti({{nullptr, "carol"}, {nullptr, "ALICE"}}); });
        EXPECT_EQ(out, "0");
        const std::string passwd = ReadFile(root.host(SZF_PASSWD));
        EXPECT_NE(LineOf(passwd, "carol"), "");
        EXPECT_EQ(LineOf(passwd, "alice"), LineOf(passwdBefore, "alice"));
        EXPECT_EQ(LineOf(passwd, "ALICE"), "");
        EXPECT_THAT(root.messages(), HasSubstr("pUser->szName[ALICE] is EXIST."));
        EXPECT_THAT(root.messages(), HasSubstr("UserSetNew() failed. vemoerr=0x1C00"));
    }
    {
        Root root;
        // Warm the cache first: the check below is on the account files.
        ASSERT_EQ(testinside::Run(root, [] {
                      PVEMOUSER u = nullptr;
                      const int rc = VEMOUserGet("bob", &u);
                      std::free(u);
                      return Result(rc);
                  }),
                  "0");
        const std::vector<ino_t> before = Inodes(root, kAccountFiles);
        const std::string out = testinside::Run(root, [] {
            return SetMulti({{nullptr, "Bob"}, {"alice", "bob"}, {"nobody-here", "x1"}});
        });
        EXPECT_EQ(out, "-1 0x1D00") << root.messages();
        EXPECT_EQ(Inodes(root, kAccountFiles), before);
    }
}

// A store write that fails part-way through an update puts the account's
// old records back: the rest of the batch is written, and the account is
// still in the files as it was.
TEST(UserSetMulti, AnItemThatFailsPartWayKeepsItsOldRecords)
{
    Root root;
    const std::string before = ReadFile(root.host(SZF_PASSWD));
    const std::string out = testinside::Run(root, [] {
        // Warm the cache, then cap the size any file may grow to: bob's
        // enormous description cannot reach the name store, everything
        // else fits.
        PVEMOUSER u = nullptr;
        VEMOUserGet("bob", &u);
        std::free(u);
        struct stat st{};
        ::stat((std::string(SZD_USER_DB) + SZ_USER_DB_NAME).c_str(), &st);
        ::signal(SIGXFSZ, SIG_IGN);
        // The record store reports each page it cannot write on stderr.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
        const rlimit cap{static_cast<rlim_t>(st.st_size + 64 * 1024), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        Change big{"bob", "bob"};
        big.desc.assign(1 << 20, 'x');
        big.password = "changed";
        return SetMulti({big, {nullptr, "carol"}});
    });
    EXPECT_EQ(out, "0");
    const std::string passwd = ReadFile(root.host(SZF_PASSWD));
    EXPECT_EQ(LineOf(passwd, "bob"), LineOf(before, "bob"));
    EXPECT_NE(LineOf(passwd, "carol"), "");
    EXPECT_THAT(root.messages(), HasSubstr("UserSetUpdate() failed."));
    EXPECT_EQ(testinside::Run(root, [] { return LoginCheck("bob", "password"); }), "login ok");
}

// ---- Renames and what they carry ----

// bob -> robert: the files, the group and share lists, the home folder and
// the FTP chroot list follow; the system daemon hears signal 47 and the
// download scheduler signal 10.
TEST(UserSetMulti, ARenameIsCarriedEverywhere)
{
    Root root;
    ASSERT_EQ(testsupport::BuildGroupAndShareCaches(root).substr(0, 1), "0");
    const std::string out = WithDaemons(root, [] { return SetMulti({{"bob", "robert"}}); });
    EXPECT_EQ(out, "0 | 47 TERM | USR1 TERM ");
    const std::string passwd = ReadFile(root.host(SZF_PASSWD));
    EXPECT_EQ(LineOf(passwd, "bob"), "");
    EXPECT_EQ(LineOf(passwd, "robert"), "robert:x:1027:100::/var/services/homes/robert:/bin/csh");
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_GROUP)), "staff"), "staff:x:70001:alice,robert");
    const std::string conf = ReadFile(root.host(SZF_SMB_CONF));
    // The share dump writes every list between "nobody" entries.
    EXPECT_EQ(SmbConfValue(conf, "docs", "write list"), "nobody,alice,robert,nobody");
    EXPECT_EQ(SmbConfValue(conf, "docs", "read list"), "nobody,@staff,robert,nobody");
    EXPECT_FALSE(std::filesystem::exists(root.Home("bob")));
    EXPECT_EQ(ReadFile(root.Home("robert") + "/notes.txt"), "bob");
    EXPECT_EQ(ReadFile(root.host(kFtpChroot)), "alice\nrobert\n");
    // The password value "password" is the old one again: it still logs in.
    EXPECT_EQ(testinside::Run(root, [] { return LoginCheck("robert", "password"); }), "login ok");
}

// A rename into other letter case is the same account for the existence
// checks, and is still carried on like a rename; an update under the
// stored name is no rename and carries nothing.
TEST(UserSetMulti, ALetterCaseRenameIsCarriedAndAPureUpdateIsNot)
{
    Root root;
    ASSERT_EQ(testsupport::BuildGroupAndShareCaches(root).substr(0, 1), "0");
    const std::string groupBefore = ReadFile(root.host(SZF_GROUP));
    const ino_t smbConfBefore = InodeOf(root.host(SZF_SMB_CONF));
    EXPECT_EQ(testinside::Run(root, [] { return SetMulti({{"alice", "alice"}}); }), "0");
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), groupBefore);
    EXPECT_EQ(InodeOf(root.host(SZF_SMB_CONF)), smbConfBefore);

    EXPECT_EQ(testinside::Run(root, [] { return SetMulti({{"BOB", "Bob"}}); }), "0");
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_PASSWD)), "Bob"), "Bob:x:1027:100::/var/services/homes/Bob:/bin/csh");
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_GROUP)), "staff"), "staff:x:70001:alice,Bob");
    EXPECT_EQ(SmbConfValue(ReadFile(root.host(SZF_SMB_CONF)), "docs", "read list"), "nobody,@staff,Bob,nobody");
    EXPECT_EQ(ReadFile(root.Home("Bob") + "/notes.txt"), "bob");
    EXPECT_EQ(ReadFile(root.host(kFtpChroot)), "alice\nBob\n");
}

// Renaming onto another account's name, in any letter case, is refused.
TEST(UserSetMulti, ARenameOntoAnotherAccountIsRefused)
{
    Root root;
    const std::vector<ino_t> before = Inodes(root, kAccountFiles);
    EXPECT_EQ(testinside::Run(root, [] { return SetMulti({{"bob", "ALICE"}}); }), "-1 0x1C00");
    EXPECT_EQ(Inodes(root, kAccountFiles), before);
    EXPECT_TRUE(std::filesystem::exists(root.Home("bob")));
}

// Renames only: the calls a dump's record and replacements are made of.
bool IsRename(const __ptrace_syscall_info &info)
{
    const auto nr = static_cast<long>(info.entry.nr);
    return nr == SYS_rename || nr == SYS_renameat || nr == SYS_renameat2;
}

// A rename killed after the new shadow and smbpasswd are in place but before
// the new passwd: each file is whole, yet shadow names robert and passwd
// bob. The next program that opens the accounts finishes the renames the
// dump recorded, so robert is whole in all four files and logs in.
TEST(UserSetMulti, ADumpCutOffBetweenItsRenamesIsFinishedByTheNextReader)
{
    Root root;
    const std::string out = testinside::Run(root, [] {
        PVEMOUSER warm = nullptr;
        VEMOUserGet("bob", &warm);
        std::free(warm);
        // The record, smbpasswd, shadow: killed at the fourth rename, passwd's.
        const testsupport::Traced t = testsupport::RunTraced([] { return SetMulti({{"bob", "robert"}}) == "0" ? 0 : 1; },
                                                             4, IsRename);
        std::string text = t.killed ? "killed" : "not killed " + t.error;
        text += " shadow:" + std::string(LineOf(ReadFile(SZF_SHADOW), "robert").empty() ? "bob" : "robert");
        text += " passwd:" + std::string(LineOf(ReadFile(SZF_PASSWD), "robert").empty() ? "bob" : "robert");
        PVEMOUSER u = nullptr;
        text += " " + Result(VEMOUserGet("robert", &u));
        std::free(u);
        u = nullptr;
        text += " " + Result(VEMOUserGet("bob", &u));
        std::free(u);
        return text + " " + LoginCheck("robert", "password");
    });
    EXPECT_EQ(out, "killed shadow:robert passwd:bob 0 -1 0x1D00 login ok");
    for (const std::string &file : kAccountFiles) {
        const std::string text = ReadFile(root.host(file));
        EXPECT_THAT(text, HasSubstr("robert:")) << file;
        EXPECT_THAT(text, testing::Not(HasSubstr("\nbob:"))) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(root.host("/etc/.vemouser.renames")));
}

// ---- Guest access and the backup-server account ----

TEST(UserSetMulti, GuestWithAPasswordTurnsAfpGuestLoginsOff)
{
    Root root;
    const std::string afpd = "- -tcp -noddp -uamlist uams_dhx.so,uams_guest.so -nosavepassword\n";
    WriteFile(root.host("/usr/vemo/etc/afpd.conf"), afpd);
    EXPECT_EQ(testinside::Run(root, [] { return SetMulti({{"guest", "guest", "letmein", 1025}}); }), "0");
    EXPECT_EQ(ReadFile(root.host("/usr/vemo/etc/afpd.conf")),
              "- -tcp -noddp -uamlist uams_dhx.so,uams_noguest.so -nosavepassword\n");
    EXPECT_EQ(testinside::Run(root, [] { return SetMulti({{"guest", "guest", "", 1025}}); }), "0");
    EXPECT_EQ(ReadFile(root.host("/usr/vemo/etc/afpd.conf")), afpd);
}

TEST(UserSetMulti, ACreatedBackupAccountGetsItsRsyncSecret)
{
    Root root;
    WriteFile(root.host("/etc/rsyncd.conf"), "auth users = root\nsecrets file = /etc/rsyncd.secrets\n");
    WriteFile(root.host("/etc/rsyncd.secrets"), "root:x|y\n");
    EXPECT_EQ(testinside::Run(root, [] { return SetMulti({{nullptr, "rsync", "b4ckup"}}); }), "0");
    EXPECT_EQ(ReadFile(root.host("/etc/rsyncd.conf")).substr(0, 24), "auth users = root,rsync\n");
    EXPECT_THAT(ReadFile(root.host("/etc/rsyncd.secrets")), HasSubstr("\nrsync:"));
    EXPECT_THAT(LineOf(ReadFile(root.host(SZF_GROUP)), "smmsp"), HasSubstr("rsync"));
}

// ---- Arguments, locks and the cache ----

// Bad arguments fail and an empty batch succeeds without the lock (another
// process holds it); the system daemon is told either way.
TEST(UserSetMulti, BadArgumentsAndEmptyBatchesStillSignal)
{
    Root root;
    const std::string out = WithDaemons(root, [] {
        const int fd = ::open("/tmp/lock/lock_pw", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        const pid_t holder = held ? ::fork() : -1;
        if (holder == 0) {
            // Keeps the lock in a process of its own until killed.
            ::pause();
            ::_exit(0);
        }
        ::close(fd);
        PVEMOUSER none[1] = {nullptr};
        const char *names[1] = {nullptr};
        const std::string text = Result(VEMOUserSetMulti(names, none, 0)) + " " +
                                 Result(VEMOUserSetMulti(nullptr, none, 1)) + " " +
                                 Result(VEMOUserSetMulti(names, none, -1)) + " " + Result(VEMOUserSet(nullptr, nullptr));
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        return text;
    });
    EXPECT_EQ(out, "0 -1 0x0D00 -1 0x0D00 -1 0x0D00 | 47 47 47 TERM | TERM ");
}

// The next lookup after a change answers from the same cache files: the
// change's own dump does not look like a change behind the cache's back.
TEST(UserSetMulti, TheLookupAfterAChangeKeepsTheCache)
{
    Root root;
    std::vector<ino_t> before;
    const std::string out = testinside::Run(root, [&] {
        std::string text = SetMulti({{nullptr, "carol"}});
        std::vector<ino_t> after;
        for (const std::string &p : CacheFiles()) before.push_back(InodeOf(p));
        PVEMOUSER u = nullptr;
        text += " " + Result(VEMOUserGet("carol", &u));
        std::free(u);
        for (const std::string &p : CacheFiles()) after.push_back(InodeOf(p));
        return text + (after == before ? " kept" : " rebuilt");
    });
    EXPECT_EQ(out, "0 0 kept");
}

// ---- Ready-made password hashes ----

constexpr const char *kNewHash = "$1$abcdefgh$0123456789abcdefghijkl";
constexpr const char *kNewLm = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char *kNewNt = "FEDCBA9876543210FEDCBA9876543210";

std::string SetPasswd(const std::vector<std::string> &names, const std::vector<const char *> &hashes,
                      const std::vector<const char *> &lms, const std::vector<const char *> &nts)
{
    std::vector<PVEMOUSER> users;
    for (const std::string &n : names) {
        PVEMOUSER u = nullptr;
        VEMOUserAlloc(&u, n.c_str(), "", 0, 0, nullptr, nullptr, nullptr, -1, 0, nullptr, 0);
        users.push_back(u);
    }
    const int rc = VEMOUserSetPasswd(users.data(), hashes.data(), lms.data(), nts.data(), static_cast<int>(users.size()));
    for (PVEMOUSER u : users) std::free(u);
    return Result(rc);
}

TEST(UserSetPasswd, SetsTheShadowAndFileSharingHashesOfEachAccount)
{
    Root root;
    const std::string out = WithDaemons(root, [] {
        return SetPasswd({"BOB", "nobody-here", "alice"}, {kNewHash, kNewHash, kNewHash}, {kNewLm, kNewLm, kNewLm},
                         {kNewNt, kNewNt, kNewNt});
    });
    EXPECT_EQ(out, "0 | 47 TERM | TERM ");
    const std::string shadow = ReadFile(root.host(SZF_SHADOW));
    EXPECT_EQ(LineOf(shadow, "bob"), std::string("bob:") + kNewHash + ":15000:100000:99999:7:::");
    EXPECT_EQ(LineOf(shadow, "alice"), std::string("alice:") + kNewHash + ":15000:0:99999:7::20000:");
    EXPECT_EQ(LineOf(ReadFile(root.host(SZF_SMBPASSWD)), "bob"),
              std::string("bob:1027:") + kNewLm + ":" + kNewNt + ":[U          ]:LCT-4F5C1E00:");
    EXPECT_THAT(root.messages(), HasSubstr("VEMOBDbGet pPWDShadow [NOBODY-HERE] failed."));
}

// Hashes that would end a field or a line, or file-sharing hashes that are
// not 32 hex digits, are refused; with nothing set, no file is written.
TEST(UserSetPasswd, RefusesHashesThatWouldBreakTheLines)
{
    Root root;
    const std::vector<ino_t> before = Inodes(root, kAccountFiles);
    const std::string out = testinside::Run(root, [] {
        return SetPasswd({"bob", "bob", "bob", "bob"}, {"x:0:0", "x\nroot::0:0:::::", kNewHash, kNewHash},
                         {kNewLm, kNewLm, "0123", kNewLm}, {kNewNt, kNewNt, kNewNt, "ZZDCBA9876543210FEDCBA9876543210"});
    });
    EXPECT_EQ(out, "-1 0x0D00");
    EXPECT_EQ(Inodes(root, kAccountFiles), before);
}

}  // namespace
