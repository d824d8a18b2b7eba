// The user database among other processes, inside virtual appliances: its
// reads against a real process holding lock_pw, its enumeration against the
// C library's own view of the accounts, and lookups racing rebuilds, among
// them rebuilders killed at chosen file operations of their rebuild.
//
// Every wait here is on an event (a pipe, the end of a process, a traced
// system call); the amount of work is fixed, never the time it takes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "pipe.h"
#include "owner/owner.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/user.h"
#include "traced_run.h"
#include "user_test_support.h"

using testsupport::ApplianceRoot;
using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::RunTraced;
using testsupport::Traced;
using testsupport::WaitExit;
using testsupport::WriteFile;
using usertest::Describe;
using usertest::Record;
using usertest::Result;
using usertest::RootWith;

using testsupport::Pipe;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// ---- Processes and pipes ----

std::string ErrCode()
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", SLIBErrGet());
    return text;
}

// Takes lock_pw in a process of its own with no wait; "ok" or the code.
std::string OtherProcessTakesLockPw(int mode)
{
    Pipe out;
    const pid_t pid = ::fork();
    if (pid == 0) {
        out.CloseRead();
        const int rc = ErrSLIBFileLock(SLIB_LOCK_PW | mode, 0);
        _exit(WriteAll(out.w(), rc == 0 ? std::string("ok") : "-1 " + ErrCode()) ? 0 : 1);
    }
    out.CloseWrite();
    const std::string answer = ReadAll(out.r());
    return WaitExit(pid) == 0 ? answer : "probe failed";
}

// The cache files of any kind (live, being built, leftovers), by name.
std::vector<std::string> CacheFiles(const std::string &prefix = ".db.user")
{
    std::vector<std::string> names;
    const owner::UniqueDir dir(::opendir("/tmp"));
    if (!dir) return {"<cannot list /tmp>"};
    while (const dirent *e = ::readdir(dir.get())) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(e->d_name);
    }
    return names;
}

std::string Join(const std::vector<std::string> &items, const char *sep = " ")
{
    std::string out;
    for (const std::string &item : items) out += (out.empty() ? "" : sep) + item;
    return out;
}

// ---- The reads that take lock_pw ----

struct ReadOp {
    const char *name;
    // "rc" plus what the answer says, or "rc code" on failure.
    std::function<std::string()> run;
};

const std::vector<ReadOp> &ReadOps()
{
    static const std::vector<ReadOp> ops = {
        {"VEMOUserGet",
         [] {
             Record rec;
             const int rc = VEMOUserGet("ALICE", &rec.p);
             return Result(rc) + (rc == 0 ? std::string(" ") + rec.p->szName : "");
         }},
        {"VEMOUserGetByUid",
         [] {
             Record rec;
             const int rc = VEMOUserGetByUid(1027, &rec.p);
             return Result(rc) + (rc == 0 ? std::string(" ") + rec.p->szName : "");
         }},
        {"VEMOUserGetSmbPasswd",
         [] {
             char lm[33] = "";
             char nt[33] = "";
             const int rc = VEMOUserGetSmbPasswd("admin", lm, sizeof lm, nt, sizeof nt);
             return Result(rc) + (rc == 0 ? std::string(" ") + nt : "");
         }},
        {"VEMOUserEnum",
         [] {
             usertest::List list;
             return Result(VEMOUserEnum(&list.p, VEMO_USER_KIND_LOCAL));
         }},
        {"VEMOLocalUserInfoEnum",
         [] {
             PVEMOLOCALUSERINFO head = nullptr;
             const int rc = VEMOLocalUserInfoEnum(&head);
             VEMOLocalUserInfoFree(&head);
             return Result(rc);
         }},
        {"VEMOUserTotalNum", [] { return Result(VEMOUserTotalNum(VEMO_USER_KIND_LOCAL)); }},
    };
    return ops;
}

// What each read answers on the fixture accounts.
const char kAnswers[] =
    "VEMOUserGet 0 alice\n"
    "VEMOUserGetByUid 0 bob\n"
    "VEMOUserGetSmbPasswd 0 8846F7EAEE8FB117AD06BDD830B7586C\n"
    "VEMOUserEnum 5\n"
    "VEMOLocalUserInfoEnum 5\n"
    "VEMOUserTotalNum 5\n";

// While another process of the appliance holds lock_pw in the given mode:
// every read, each in a process of its own so that their waits overlap;
// then whether the holder still has it, which cache files exist, and every
// read again once it has let go.
std::string ReadsAgainstAHolder(int mode)
{
    Pipe held;
    Pipe release;
    if (!held.ok() || !release.ok()) return "pipe";
    const pid_t holder = ::fork();
    if (holder == 0) {
        held.CloseRead();
        release.CloseWrite();
        const int rc = ErrSLIBFileLock(SLIB_LOCK_PW | mode, 0);
        if (!WriteAll(held.w(), rc == 0 ? "y" : "n")) _exit(2);
        held.CloseWrite();
        // Released when every other holder of the write end has let go.
        ReadAll(release.r());
        _exit(rc == 0 && SLIBFileUnlock(SLIB_LOCK_PW) == 0 ? 0 : 3);
    }
    held.CloseWrite();
    release.CloseRead();
    if (ReadAll(held.r()) != "y") {
        release.CloseWrite();
        WaitExit(holder);
        return "the holder has no lock";
    }

    std::string out;
    std::vector<std::pair<pid_t, Pipe>> readers(ReadOps().size());
    for (size_t i = 0; i < ReadOps().size(); ++i) {
        Pipe &answer = readers[i].second;
        const pid_t pid = ::fork();
        if (pid == 0) {
            release.CloseWrite();
            answer.CloseRead();
            _exit(WriteAll(answer.w(), ReadOps()[i].run()) ? 0 : 1);
        }
        answer.CloseWrite();
        readers[i].first = pid;
    }
    out += "while held:\n";
    for (size_t i = 0; i < readers.size(); ++i) {
        const std::string answer = ReadAll(readers[i].second.r());
        out += std::string(ReadOps()[i].name) + " " + answer +
               (WaitExit(readers[i].first) == 0 ? "" : " (the reader died)") + "\n";
    }
    out += "a second exclusive holder: " + OtherProcessTakesLockPw(SLIB_LOCK_EXCLUSIVE) + "\n";
    out += "cache files: " + Join(CacheFiles()) + "\n";

    release.CloseWrite();
    out += "holder ended " + std::to_string(WaitExit(holder)) + "\n";
    out += "after release:\n";
    for (const ReadOp &op : ReadOps()) out += std::string(op.name) + " " + op.run() + "\n";
    out += "then an exclusive holder: " + OtherProcessTakesLockPw(SLIB_LOCK_EXCLUSIVE) + "\n";
    return out;
}

TEST(UserDbLock, AnExclusiveHolderMakesEveryReadGiveUpWithTheLockCodeAndLeavesTheCacheAlone)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    // The readers run into their timeout at the same time; nothing measures it.
    std::string failed;
    for (const ReadOp &op : ReadOps()) failed += std::string(op.name) + " -1 0x0400\n";
    EXPECT_EQ(testinside::Run(root, [] { return ReadsAgainstAHolder(SLIB_LOCK_EXCLUSIVE); }),
              "while held:\n" + failed +
                  // The waiters gave up without disturbing the holder, and
                  // built no cache without the lock.
                  "a second exclusive holder: -1 0x0400\n"
                  "cache files: \n"
                  "holder ended 0\n"
                  "after release:\n" +
                  kAnswers +
                  // The reads gave lock_pw back.
                  "then an exclusive holder: ok\n");
}

TEST(UserDbLock, ReadsShareLockPwWithAnotherReader)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [] { return ReadsAgainstAHolder(SLIB_LOCK_SHARED); });
    const std::string held = kAnswers;
    EXPECT_EQ(out.substr(0, out.find("cache files:")),
              "while held:\n" + held + "a second exclusive holder: -1 0x0400\n");
    EXPECT_NE(out.find("holder ended 0\nafter release:\n" + held + "then an exclusive holder: ok\n"),
              std::string::npos)
        << out;
}

// ---- The C library's view against the enumeration ----

struct PasswdEntry {
    std::string name;
    long uid;
    long gid;
};

// Lines "name:x:uid:gid:..." as getent prints them.
std::vector<PasswdEntry> ParsePasswd(const std::string &text)
{
    std::vector<PasswdEntry> out;
    for (const std::string &line : Lines(text)) {
        std::vector<std::string> f;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ':');) f.push_back(field);
        if (f.size() < 4) continue;
        out.push_back({f[0], std::stol(f[2]), std::stol(f[3])});
    }
    return out;
}

// What the C library's reader inside the appliance lists.
std::string Getent(const ApplianceRoot &root)
{
    const int status =
        sim::RunProgram(root.path(), {"/bin/sh", "-c", "getent passwd > /tmp/.getent 2>/tmp/.getent-err"});
    EXPECT_EQ(status, 0) << ReadFile(root.host("/tmp/.getent-err"));
    return ReadFile(root.host("/tmp/.getent"));
}

// The enumerations inside: "E name" per name of VEMOUserEnum, "I name uid
// gid" per node of VEMOLocalUserInfoEnum, and their counts.
std::string Enumerations(const ApplianceRoot &root)
{
    return testinside::Run(root, [] {
        std::string out;
        usertest::List list;
        const int rcEnum = VEMOUserEnum(&list.p, VEMO_USER_KIND_LOCAL);
        for (const std::string &name : list.items()) out += "E " + name + "\n";
        PVEMOLOCALUSERINFO head = nullptr;
        const int rcInfo = VEMOLocalUserInfoEnum(&head);
        for (const VEMOLOCALUSERINFO *n = head; n != nullptr; n = n->next) {
            out += "I " + std::string(n->szName) + " " + std::to_string(n->uid) + " " + std::to_string(n->gid) + "\n";
        }
        VEMOLocalUserInfoFree(&head);
        const int total = VEMOUserTotalNum(VEMO_USER_KIND_LOCAL);
        return out + "counts " + std::to_string(rcEnum) + " " + std::to_string(rcInfo) + " " + std::to_string(total) +
               "\n";
    });
}

// Compares the enumerations with getent's list as sets: every name listed
// is an account there with the same ids, and every account there is listed
// unless the filter leaves it out by rule (an id below 1024, an id of 0 for
// another name than root, the guest id where guests are off).
void ExpectSameAccounts(const ApplianceRoot &root, bool guestSupported)
{
    const std::vector<PasswdEntry> getent = ParsePasswd(Getent(root));
    ASSERT_FALSE(getent.empty());
    std::map<std::string, std::pair<long, long>> expected;
    std::map<std::string, std::pair<long, long>> all;
    for (const PasswdEntry &e : getent) {
        all[e.name] = {e.uid, e.gid};
        if (e.uid < VEMO_USER_UID_FIRST) continue;
        if (e.uid == VEMO_USER_GUEST_UID && !guestSupported) continue;
        expected[e.name] = {e.uid, e.gid};
    }

    const std::string out = Enumerations(root);
    std::multiset<std::string> enumerated;
    std::map<std::string, std::pair<long, long>> nodes;
    std::string counts;
    for (const std::string &line : Lines(out)) {
        if (line.rfind("E ", 0) == 0) {
            enumerated.insert(line.substr(2));
        } else if (line.rfind("I ", 0) == 0) {
            std::istringstream in(line.substr(2));
            PasswdEntry node{"", -1, -1};
            in >> node.name >> node.uid >> node.gid;
            EXPECT_EQ(nodes.count(node.name), 0u) << "listed twice: " << line;
            nodes[node.name] = {node.uid, node.gid};
        } else {
            counts = line;
        }
    }
    for (const std::string &name : enumerated) {
        EXPECT_EQ(enumerated.count(name), 1u) << "enumerated more than once: " << name;
        EXPECT_EQ(all.count(name), 1u) << "enumerated but not an account of getent: " << name;
        EXPECT_EQ(expected.count(name), 1u) << "enumerated although the filter leaves it out: " << name;
    }
    for (const auto &[name, ids] : expected) {
        EXPECT_EQ(enumerated.count(name), 1u) << "getent lists " << name << " but the enumeration does not";
    }
    // The node list carries the ids: they are getent's.
    EXPECT_EQ(nodes, expected);
    EXPECT_EQ(counts, "counts " + std::to_string(expected.size()) + " " + std::to_string(expected.size()) + " " +
                          std::to_string(expected.size()))
        << out;
}

// A time no other change of these tests uses: sync times are whole seconds,
// so a rewrite within the second of the last build would look unchanged.
constexpr time_t kTextTime = 1500000000;

TEST(UserDbCrossCheck, TheEnumerationListsWhatGetentListsSaveWhatTheFilterLeavesOut)
{
    const struct {
        const char *what;
        sim::Accounts accounts;
        const char *extraPasswd;  // appended to /etc/passwd
        const char *guestSupport;  // the line in /etc.defaults/vemoinfo.conf, or null
        bool guestSupported;
    } cases[] = {
        {"the fixture", sim::Accounts::kLocal, "", nullptr, true},
        {"a domain member lists no domain user as local", sim::Accounts::kDomainMember, "", nullptr, true},
        {"guests off", sim::Accounts::kLocal, "", "guestsupport=\"no\"", false},
        // Only the exact word turns guests off.
        {"guests on", sim::Accounts::kLocal, "", "guestsupport=\"No\"", true},
        {"ids at and around the edges", sim::Accounts::kLocal,
         "toor:x:0:0:another root:/root:/bin/sh\n"
         "daemon:x:2:2:daemon:/:/sbin/nologin\n"
         "edge:x:1023:100:below the first user id:/var/services/homes/edge:/bin/csh\n"
         "twin:x:1026:100:alice's id again:/var/services/homes/twin:/bin/csh\n"
         "carol:x:4000:100:beyond the handed-out ids:/var/services/homes/carol:/bin/csh\n",
         nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ApplianceRoot root = RootWith(c.accounts);
        if (*c.extraPasswd != '\0') {
            WriteFile(root.host(SZF_PASSWD), ReadFile(root.host(SZF_PASSWD)) + c.extraPasswd);
        }
        if (c.guestSupport != nullptr) {
            WriteFile(root.host(SZF_VEMOINFO_DEFAULTS),
                      ReadFile(root.host(SZF_VEMOINFO_DEFAULTS)) + c.guestSupport + "\n");
        }
        ExpectSameAccounts(root, c.guestSupported);

        // A change of the passwd file behind the cache's back shows in both views.
        WriteFile(root.host(SZF_PASSWD),
                  ReadFile(root.host(SZF_PASSWD)) + "frank:x:2001:100:added later:/var/services/homes/frank:/bin/csh\n");
        ASSERT_TRUE(usertest::SetMtime(root.host(SZF_PASSWD), kTextTime));
        ExpectSameAccounts(root, c.guestSupported);
    }
}

// ---- Lookups racing rebuilds ----

struct Account {
    std::string name;
    int uid;
    std::string expected;  // Describe() of its record
};

// The accounts of the passwd file as its lines say, each with the record a
// lookup in a quiet appliance gives; the record must agree with the line.
std::vector<Account> QuietAccounts(std::string *problems)
{
    std::vector<Account> accounts;
    for (const PasswdEntry &e : ParsePasswd(ReadFile(SZF_PASSWD))) {
        Record byName;
        Record byUid;
        if (VEMOUserGet(e.name.c_str(), &byName.p) != 0 || VEMOUserGetByUid(static_cast<int>(e.uid), &byUid.p) != 0) {
            *problems += "quiet lookup of " + e.name + " failed: " + ErrCode() + "\n";
            continue;
        }
        const std::string record = Describe(byName.p);
        if (byName.p->szName != e.name || byName.p->uid != e.uid || byName.p->gid != e.gid ||
            byName.p->type != VEMO_USER_TYPE_LOCAL || Describe(byUid.p) != record) {
            *problems += "quiet lookup of " + e.name + ": " + record + " / by id: " + Describe(byUid.p) + "\n";
        }
        accounts.push_back({e.name, static_cast<int>(e.uid), record});
    }
    return accounts;
}

// Failures a reader writes out, of the many a broken build could give.
constexpr int kReaderReportMax = 20;

// Looks every account up by name and by id once per round it is granted
// (a byte on goFd; EOF ends it), with one record block grown and reused
// throughout; writes each wrong answer to failFd and its own index to
// progressFd after every round.
[[noreturn]] void Reader(char index, const std::vector<Account> &accounts, int goFd, int progressFd, int failFd)
{
    PVEMOUSER rec = nullptr;
    int failures = 0;
    char token = 0;
    for (int round = 0; ::read(goFd, &token, 1) == 1; ++round) {
        for (const Account &a : accounts) {
            for (const bool byUid : {false, true}) {
                const int rc = byUid ? VEMOUserGetByUid(a.uid, &rec) : VEMOUserGet(a.name.c_str(), &rec);
                const std::string got = rc == 0 ? Describe(rec) : "-1 " + ErrCode();
                if (got == a.expected || ++failures > kReaderReportMax) continue;
                const std::string call =
                    byUid ? "VEMOUserGetByUid(" + std::to_string(a.uid) + ")" : "VEMOUserGet(" + a.name + ")";
                WriteAll(failFd, "reader " + std::to_string(index) + " round " + std::to_string(round) + ": " + call +
                                     " gave " + got + "\n");
            }
        }
        if (!WriteAll(progressFd, std::string(1, index))) break;
    }
    std::free(rec);
    _exit(failures == 0 ? 0 : 1);
}

// Reader processes that look the accounts up as many rounds as they are
// granted: their work is counted, and a round granted after an event reads
// wholly after it.
class ReaderPool {
public:
    ReaderPool(const std::vector<Account> &accounts, int count)
        : go_(static_cast<size_t>(count)), fails_(static_cast<size_t>(count)), granted_(static_cast<size_t>(count)),
          done_(static_cast<size_t>(count))
    {
        for (size_t i = 0; i < go_.size(); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                progress_.CloseRead();
                for (size_t j = 0; j < go_.size(); ++j) {
                    go_[j].CloseWrite();
                    fails_[j].CloseRead();
                    if (j != i) {
                        go_[j].CloseRead();
                        fails_[j].CloseWrite();
                    }
                }
                Reader(static_cast<char>(i), accounts, go_[i].r(), progress_.w(), fails_[i].w());
            }
            go_[i].CloseRead();
            fails_[i].CloseWrite();
            if (pid < 0) problems_ += "cannot fork a reader\n";
            pids_.push_back(pid);
        }
        progress_.CloseWrite();
    }
    ~ReaderPool() { Stop(); }
    ReaderPool(const ReaderPool &) = delete;
    ReaderPool &operator=(const ReaderPool &) = delete;

    // Lets every reader start `rounds` more rounds now.
    void Grant(int rounds)
    {
        for (size_t i = 0; i < go_.size(); ++i) {
            if (!WriteAll(go_[i].w(), std::string(static_cast<size_t>(rounds), 'g'))) {
                problems_ += "reader " + std::to_string(i) + " takes no more rounds\n";
            }
            granted_[i] += rounds;
        }
    }

    // Waits until every reader has finished every round granted; false
    // when the readers ended before.
    bool Await()
    {
        for (size_t i = 0; i < done_.size(); ++i) {
            while (done_[i] < granted_[i]) {
                char buf[64];
                const ssize_t n = ::read(progress_.r(), buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    problems_ += "the readers ended before their rounds were done\n";
                    return false;
                }
                for (ssize_t j = 0; j < n; ++j) ++done_[static_cast<size_t>(buf[j])];
            }
        }
        return problems_.empty();
    }

    // Stops the readers and hands back everything they found wrong.
    std::string Stop()
    {
        if (stopped_) return "";
        stopped_ = true;
        for (Pipe &go : go_) go.CloseWrite();
        std::string out = problems_;
        for (size_t i = 0; i < pids_.size(); ++i) {
            out += ReadAll(fails_[i].r());
            if (pids_[i] <= 0) continue;
            const int status = WaitExit(pids_[i]);
            if (status != 0) out += "reader " + std::to_string(i) + " exited with " + std::to_string(status) + "\n";
        }
        return out;
    }

private:
    std::vector<Pipe> go_;
    Pipe progress_;
    std::vector<Pipe> fails_;
    std::vector<int> granted_;
    std::vector<int> done_;
    std::vector<pid_t> pids_;
    std::string problems_;
    bool stopped_ = false;
};

// A rebuild as a caller of the database level does it: under lock_pw.
// Shared, as the reads that rebuild a stale set hold it.
int LockedRebuild()
{
    if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED, 5) != 0) return -1;
    const int rc = VEMOUserDBRebuild();
    SLIBFileUnlock(SLIB_LOCK_PW);
    return rc;
}

const char *const kTextFiles[] = {SZF_SHADOW, SZF_PASSWD, SZF_VEMOUSER_CONF, SZF_SMBPASSWD};

// Round i forces a rebuild one of three ways: a text file gets a new
// modification time (the next lookups find the set stale and rebuild it),
// a rebuild is asked for, or a live store file goes away (the next lookups
// build a fresh set).
void ForceRebuild(int i, std::string *problems)
{
    const int turn = i / 3;
    switch (i % 3) {
    case 0: {
        const char *file = kTextFiles[turn % 4];
        if (!usertest::SetMtime(file, kTextTime + 1000 + i)) *problems += std::string("cannot touch ") + file + "\n";
        break;
    }
    case 1:
        if (LockedRebuild() != 0) *problems += "a rebuild failed: " + ErrCode() + "\n";
        break;
    default: {
        const std::string path = usertest::LivePath(usertest::Suffixes()[static_cast<size_t>(turn) % 5]);
        if (::unlink(path.c_str()) != 0) *problems += "cannot remove " + path + ": " + std::strerror(errno) + "\n";
        break;
    }
    }
}

// ---- Killing a rebuilder at a chosen file operation ----

// Kills before every third file operation of a rebuild, its first and its
// last: every stretch of three operations in a row gets one, and each state
// that matters lasts at least that long (a new file of the B-tree library
// being written and renamed into place, the five renames of the set).
constexpr int kKillStride = 3;

std::vector<int> KillPoints(int fileOps)
{
    std::vector<int> points;
    for (int k = 1; k <= fileOps; k += kKillStride) points.push_back(k);
    if (!points.empty() && points.back() != fileOps) points.push_back(fileOps);
    return points;
}

// The data records of every live store file, by suffix, as db5.3_dump
// reads them; a file it cannot read has none and an exit status noted.
std::map<std::string, std::string> LiveData()
{
    std::map<std::string, std::string> out;
    for (const std::string &suffix : usertest::Suffixes()) {
        const usertest::Dump d = usertest::RunDump(usertest::LivePath(suffix));
        std::string text = d.exitStatus == 0 ? "" : "<db5.3_dump exit " + std::to_string(d.exitStatus) + ">";
        for (const auto &[key, value] : d.data()) text += "[" + key + "]=[" + value + "] ";
        out[suffix] = text;
    }
    return out;
}

std::map<std::string, ino_t> LiveInodes()
{
    std::map<std::string, ino_t> out;
    for (const std::string &suffix : usertest::Suffixes()) {
        out[suffix] = usertest::InodeOf(usertest::LivePath(suffix));
    }
    return out;
}

// The uid store holds each account's id exactly once, naming it.
std::string UidRecordsOnce(const std::vector<Account> &accounts)
{
    const usertest::Dump d = usertest::RunDump(usertest::LivePath(SZ_USER_DB_UID));
    if (d.exitStatus != 0) return "db5.3_dump of the uid store exited " + std::to_string(d.exitStatus) + "\n";
    std::map<std::string, int> count;
    for (const auto &[key, value] : d.data()) ++count[key];
    std::string problems;
    for (const Account &a : accounts) {
        char key[16];
        std::snprintf(key, sizeof key, "%06d", a.uid);
        const int n = count[std::string(key, 7)];
        if (n != 1) problems += "uid " + std::string(key) + " is in the uid store " + std::to_string(n) + " times\n";
    }
    if (d.data().size() != accounts.size()) {
        problems += "the uid store has " + std::to_string(d.data().size()) + " records for " +
                    std::to_string(accounts.size()) + " accounts\n";
    }
    return problems;
}

constexpr int kReaders = 3;

// Inside the appliance: lookups in reader processes while rebuilds are
// forced every way; the lines of every problem.
std::string RaceRebuildsWithLookups()
{
    // Five rounds of each way: every text file touched, every store file removed.
    constexpr int kRounds = 15;
    std::string problems;
    const std::vector<Account> accounts = QuietAccounts(&problems);
    if (accounts.size() != 8) problems += "the passwd file has " + std::to_string(accounts.size()) + " accounts\n";
    problems += UidRecordsOnce(accounts);
    if (!problems.empty()) return problems;
    {
        ReaderPool readers(accounts, kReaders);
        for (int i = 0; i < kRounds; ++i) {
            // Rounds that run while the rebuild is forced and carried out,
            // and one that reads what it left.
            readers.Grant(2);
            ForceRebuild(i, &problems);
            readers.Grant(1);
            if (!readers.Await()) break;
        }
        problems += readers.Stop();
    }
    // Whatever the race left, the next rebuild makes it whole.
    if (LockedRebuild() != 0) problems += "a rebuild after the race failed: " + ErrCode() + "\n";
    problems += UidRecordsOnce(accounts);
    const std::vector<std::string> left = CacheFiles(".db.user.tmp");
    if (!left.empty()) problems += "left after the race: " + Join(left) + "\n";
    return problems;
}

TEST(UserDbRace, LookupsStayRightWhileRebuildsAreForcedEveryWay)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    EXPECT_EQ(testinside::Run(root, RaceRebuildsWithLookups), "");
}

// The names in /tmp.
std::set<std::string> TmpEntries()
{
    std::set<std::string> names;
    const owner::UniqueDir dir(::opendir("/tmp"));
    if (!dir) return {"<cannot list /tmp>"};
    while (const dirent *e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    }
    return names;
}

std::string Minus(const std::set<std::string> &a, const std::set<std::string> &b)
{
    std::vector<std::string> out;
    for (const std::string &name : a) {
        if (b.count(name) == 0) out.push_back(name);
    }
    return Join(out);
}

// Inside the appliance: a rebuilder killed before each chosen file
// operation of its rebuild while readers look up. After each kill the live
// set is whole (five files, each as db5.3_dump read it before), the readers
// read every account right during the rebuild and after the kill, and the
// next rebuild succeeds and leaves /tmp as it was before the kill. With
// sweepOthers the test itself removes what the kill left under other names
// than the temporary set's, so that only that set is left to the rebuild.
// The first line: "fileops=N kills=K mixed=M leftovers=L".
std::string KillRebuildersAmidLookups(bool sweepOthers)
{
    std::string problems;
    const std::vector<Account> accounts = QuietAccounts(&problems);
    problems += UidRecordsOnce(accounts);
    const std::map<std::string, std::string> reference = LiveData();
    const Traced whole = RunTraced(LockedRebuild, 0);
    if (!whole.error.empty() || whole.status != 0 || whole.fileOps == 0) {
        problems += "a traced rebuild: " + whole.error + " status " + std::to_string(whole.status) + " after " +
                    std::to_string(whole.fileOps) + " file operations\n";
    }
    const std::set<std::string> clean = TmpEntries();
    int kills = 0;
    int mixed = 0;
    int leftovers = 0;
    if (problems.empty()) {
        ReaderPool readers(accounts, kReaders);
        for (const int k : KillPoints(whole.fileOps)) {
            const std::string at = "killed before file operation " + std::to_string(k) + " of " +
                                   std::to_string(whole.fileOps) + ": ";
            const std::map<std::string, ino_t> before = LiveInodes();
            // A round that can read while the rebuilder works and lies
            // stopped at its kill point, and one wholly after the kill.
            readers.Grant(1);
            const Traced t = RunTraced(LockedRebuild, k);
            readers.Grant(1);
            if (!t.error.empty()) {
                problems += at + "tracing failed: " + t.error + "\n";
                break;
            }
            if (!t.killed) problems += at + "the rebuild ended by itself, " + std::to_string(t.status) + "\n";
            kills += t.killed ? 1 : 0;

            int replaced = 0;
            for (const auto &[suffix, inode] : LiveInodes()) {
                if (inode == 0) problems += at + "no live " + suffix + "\n";
                replaced += inode != before.at(suffix) ? 1 : 0;
            }
            mixed += replaced > 0 && replaced < 5 ? 1 : 0;
            // The same records as before, the uid store's included, each once.
            for (const auto &[suffix, records] : LiveData()) {
                if (records != reference.at(suffix)) problems += at + "the live " + suffix + " holds " + records + "\n";
            }
            if (!readers.Await()) break;

            const std::string left = Minus(TmpEntries(), clean);
            leftovers += left.empty() ? 0 : 1;
            for (const std::string &name : TmpEntries()) {
                if (sweepOthers && clean.count(name) == 0 && name.rfind(".db.user.tmp", 0) != 0) {
                    ::unlink(("/tmp/" + name).c_str());
                }
            }
            if (LockedRebuild() != 0) {
                // Every later rebuild would stumble over the same.
                problems += at + "the next rebuild failed with " + ErrCode() + "; the kill had left: " + left + "\n";
                break;
            }
            const std::set<std::string> now = TmpEntries();
            if (now != clean) {
                problems += at + "the next rebuild left " + Minus(now, clean) + " (and took " + Minus(clean, now) +
                            ")\n";
            }
        }
        problems += readers.Stop();
    }
    char line[128];
    std::snprintf(line, sizeof line, "fileops=%d kills=%d mixed=%d leftovers=%d\n", whole.fileOps, kills, mixed,
                  leftovers);
    return line + problems;
}

// What the kills did, checked outside: the inside found nothing wrong, the
// kills reached the states that matter (a set renamed in part, temporary
// files left behind), and the uid store, read from outside, holds every
// account once.
void ExpectKillsLeftAWholeSet(const ApplianceRoot &root, const std::string &out)
{
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    const std::string stats = out.substr(0, nl);
    EXPECT_EQ(out.substr(nl + 1), "") << stats;

    int fileOps = 0, kills = 0, mixed = 0, leftovers = 0;
    ASSERT_EQ(std::sscanf(stats.c_str(), "fileops=%d kills=%d mixed=%d leftovers=%d", &fileOps, &kills, &mixed,
                          &leftovers),
              4)
        << stats;
    EXPECT_EQ(kills, static_cast<int>(KillPoints(fileOps).size())) << stats;
    EXPECT_GT(mixed, 0) << stats;
    EXPECT_GT(leftovers, 0) << stats;

    const usertest::Dump d = usertest::RunDump(root.host(usertest::LivePath(SZ_USER_DB_UID)));
    ASSERT_EQ(d.exitStatus, 0);
    std::map<std::string, std::vector<std::string>> byUid;
    for (const auto &[key, value] : d.data()) byUid[key].push_back(value);
    const std::pair<int, std::string> expected[] = {
        {0, "ROOT"},     {25, "SMMSP"},   {99, "NOBODY"}, {1024, "ADMIN"},
        {1025, "GUEST"}, {1026, "ALICE"}, {1027, "BOB"},  {1028, usertest::kJoseUpper},
    };
    EXPECT_EQ(byUid.size(), std::size(expected));
    for (const auto &[uid, name] : expected) {
        char key[16];
        std::snprintf(key, sizeof key, "%06d", uid);
        EXPECT_EQ(byUid[std::string(key, 7)], std::vector<std::string>{name + std::string(1, '\0')}) << key;
    }
    for (const auto &e : std::filesystem::directory_iterator(root.host("/tmp"))) {
        EXPECT_NE(e.path().filename().string().rfind(".db.user.tmp", 0), 0u) << e.path();
    }
}

TEST(UserDbRace, KilledRebuildersLeaveAWholeLiveSetAndTheNextRebuildClearsTheTemporarySet)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    ExpectKillsLeftAWholeSet(root, testinside::Run(root, [] { return KillRebuildersAmidLookups(true); }));
}

// A rebuilder killed while the B-tree library creates a file leaves that
// library's own temporary file ("/tmp/__db." + name) behind.
TEST(UserDbRace, AfterAKilledRebuilderTheNextRebuildSucceedsAndLeavesNothing)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    ExpectKillsLeftAWholeSet(root, testinside::Run(root, [] { return KillRebuildersAmidLookups(false); }));
}

}  // namespace
