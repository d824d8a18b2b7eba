// The share database among other processes and against failures, inside
// virtual appliances: what a dump syncs (from the appliance's call log of
// a started program), a dump whose file cannot be synced, writers of
// several processes taking turns under lock_smb, and writers killed at
// each file operation of a change.
//
// Every wait here is on an event (a pipe, the end of a process, a traced
// system call); the amount of work is fixed, never the time it takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "owner/owner.h"
#include "sandbox.h"
#include "share_test_support.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/share.h"
#include "traced_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::WriteFile;
using sharetest::Locked;
using sharetest::Result;
using sharetest::Share;

constexpr char kConf[] =
    "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n"
    "[keep]\n\tpath=/volume1/keep\n\tguest ok=yes\n\twriteable=no\n";

Share Plain(const std::string &name)
{
    Share s;
    s.name = name;
    s.path = "/volume1/" + name;
    return s;
}

// ---- What a dump syncs ----

struct Probed {
    int status;
    std::string output;
    std::vector<std::string> calls;  // the probe's lines of the call log
};

Probed Probe(const ApplianceRoot &root, const std::string &args)
{
    fs::copy_file(SHARE_PROBE, root.host("/bin/share_probe"), fs::copy_options::overwrite_existing);
    WriteFile(root.host("/.vemosim/calls"), "");
    const int status = sim::RunProgram(root.path(), {"/bin/sh", "-c", "share_probe " + args + " > /tmp/.output 2>&1"});
    Probed p{status, ReadFile(root.host("/tmp/.output")), {}};
    for (const std::string &line : Lines(ReadFile(root.host("/.vemosim/calls")))) {
        if (line.rfind("share_probe: ", 0) == 0) p.calls.push_back(line);
    }
    return p;
}

// The probe's syncs of smb.conf and of its directory, in order.
std::vector<std::string> ConfSyncs(const Probed &p)
{
    std::vector<std::string> out;
    for (const std::string &line : p.calls) {
        if (line.find("smb.conf") != std::string::npos || line.find(" dir /usr/vemo/etc ") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(ShareDbDurability, TheDumpSyncsTheNewFileBeforeItsNameAndItsDirectoryAfter)
{
    ApplianceRoot root = sharetest::LocalRoot();
    sharetest::WriteConf(root, kConf, 1500000000);
    // The store is built by a first change; the second is the one looked at.
    ASSERT_EQ(Probe(root, "set first /volume1/first").output, "set 0 dump 0 close 0\n");
    const Probed p = Probe(root, "set m /volume1/m");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.output, "set 0 dump 0 close 0\n");
    EXPECT_EQ(ConfSyncs(p), (std::vector<std::string>{"share_probe: fsync file /usr/vemo/etc/smb.conf.tmp = 0",
                                                      "share_probe: fsync dir /usr/vemo/etc = 0"}))
        << ::testing::PrintToString(p.calls);
    EXPECT_THAT(sharetest::Conf(root), ::testing::HasSubstr("[m]\n"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.host(SZF_SMB_CONF_TMP))));
}

TEST(ShareDbDurability, ADumpWhoseFileCannotBeSyncedLeavesSmbConfAsItWas)
{
    ApplianceRoot root = sharetest::LocalRoot();
    sharetest::WriteConf(root, kConf, 1500000000);
    ASSERT_EQ(Probe(root, "set first /volume1/first").output, "set 0 dump 0 close 0\n");
    const std::string before = sharetest::Conf(root);
    const std::string settings = sim::SettingsPath(root.path());
    WriteFile(settings, ReadFile(settings) + "fsync_fail./usr/vemo/etc/smb.conf.tmp=errno:5\n");
    const Probed p = Probe(root, "set m /volume1/m");
    EXPECT_EQ(p.output, "set 0 dump -1 0x0B00 close 0\n");
    EXPECT_EQ(sharetest::Conf(root), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.host(SZF_SMB_CONF_TMP))));
}

// ---- Writers of several processes ----

constexpr int kWriters = 4;
constexpr int kChangesEach = 5;

// Takes lock_smb exclusive, waiting as long as the other writers need.
bool LockSmb()
{
    for (;;) {
        if (ErrSLIBFileLock(SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) == 0) return true;
        if (SLIBErrGet() != SLIB_ERR_LOCK) return false;
    }
}

// One change of a writer: a share of its own, and its tag added to the
// comment of the share all writers change (read, then written back).
std::string OneChange(const std::string &tag)
{
    if (!LockSmb()) return tag + ": lock " + sharetest::ErrText() + "\n";
    std::string problems;
    PVEMOBDB db = VEMOShareDBOpen();
    if (db == nullptr) {
        problems = tag + ": open " + sharetest::ErrText() + "\n";
    } else {
        Share own = Plain(tag);
        const VEMOSHARE v = sharetest::View(own);
        if (VEMOShareDBSet(db, nullptr, &v) != 0) problems += tag + ": set " + sharetest::ErrText() + "\n";
        Share common = Plain("common");
        sharetest::Block b;
        bool found = false;
        VEMOBDbCursorSetType(db, VEMO_BDB_CURSOR_FIRST);
        for (bool first = true; VEMOShareDBCursorGet(db, &b.p) == 0; first = false) {
            if (first) VEMOBDbCursorSetType(db, VEMO_BDB_CURSOR_NEXT);
            if (std::string(b.p->szName) == "common") {
                common.comment = b.p->szComment;
                found = true;
            }
        }
        if (!found) problems += tag + ": no common share\n";
        common.comment += tag + ";";
        const VEMOSHARE c = sharetest::View(common);
        if (VEMOShareDBSet(db, "common", &c) != 0) problems += tag + ": common " + sharetest::ErrText() + "\n";
        if (VEMOShareDBDump(db) != 0) problems += tag + ": dump " + sharetest::ErrText() + "\n";
        if (VEMOShareDBClose(db) != 0) problems += tag + ": close " + sharetest::ErrText() + "\n";
    }
    if (SLIBFileUnlock(SLIB_LOCK_SMB) != 0) problems += tag + ": unlock " + sharetest::ErrText() + "\n";
    return problems;
}

std::string WritersTakeTurns()
{
    int go[2];
    int report[2];
    if (::pipe(go) != 0 || ::pipe(report) != 0) return "pipe\n";
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(report[0]);
            char c;
            (void)::read(go[0], &c, 1);  // all start when the gate closes
            std::string problems;
            for (int i = 0; i < kChangesEach; ++i) {
                problems += OneChange("w" + std::to_string(w) + "c" + std::to_string(i));
            }
            const bool sent = problems.empty() || ::write(report[1], problems.data(), problems.size()) > 0;
            _exit(sent ? 0 : 1);
        }
        writers.push_back(pid);
    }
    ::close(go[0]);
    ::close(report[1]);
    ::close(go[1]);
    std::string problems;
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) problems.append(buf, static_cast<size_t>(n));
    ::close(report[0]);
    for (const pid_t pid : writers) {
        if (testsupport::WaitExit(pid) != 0) problems += "a writer failed\n";
    }
    return problems;
}

TEST(ShareDbRace, WritersOfSeveralProcessesTakingTurnsUnderLockSmbLoseNoChange)
{
    ApplianceRoot root = sharetest::LocalRoot();
    sharetest::WriteConf(root, std::string(kConf) + "[common]\n\tpath=/volume1/common\n", 1500000000);
    EXPECT_EQ(testinside::Run(root, WritersTakeTurns), "");

    // Every writer's shares, and every tag once in the shared comment.
    const std::string conf = sharetest::Conf(root);
    std::string comment;
    for (const std::string &line : Lines(conf)) {
        if (line.rfind("\tcomment=\"w", 0) == 0) comment = line;
    }
    std::multiset<std::string> tags;
    const std::string inner = comment.empty() ? "" : comment.substr(10, comment.size() - 11);
    for (size_t at = 0; at < inner.size();) {
        const size_t semi = inner.find(';', at);
        if (semi == std::string::npos) break;
        tags.insert(inner.substr(at, semi - at));
        at = semi + 1;
    }
    std::multiset<std::string> expected;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kChangesEach; ++i) {
            const std::string tag = "w" + std::to_string(w) + "c" + std::to_string(i);
            expected.insert(tag);
            EXPECT_THAT(conf, ::testing::HasSubstr("[" + tag + "]\n\tinvalid users=")) << tag;
        }
    }
    EXPECT_EQ(tags, expected) << comment;
    // And the store answers for that file.
    std::string walked = testinside::Run(root, [] { return Locked(sharetest::Walk); });
    EXPECT_EQ(std::count(walked.begin(), walked.end(), '\n'), kWriters * kChangesEach + 3) << walked;
}

// ---- Writers killed ----

constexpr time_t kOldTime = 1400000000;

// Inside: smb.conf as it was before the change, with a time of its own,
// and the store made current from it.
std::string Prepare(int round)
{
    owner::UniqueFile fp(std::fopen(SZF_SMB_CONF, "w"));
    if (!fp || std::fputs(kConf, fp.get()) < 0 || !owner::CloseFile(fp)) return "cannot write smb.conf\n";
    if (!sharetest::SetMtime(SZF_SMB_CONF, kOldTime + round)) return "cannot date smb.conf\n";
    const std::string walked = Locked(sharetest::Walk);
    return walked == "keep||/volume1/keep||||1|1|0\nend 0xB500\n" ? "" : "prepared: " + walked;
}

int Change()
{
    return Locked([](PVEMOBDB db) { return sharetest::SetAndDump(db, nullptr, Plain("added")); }) == "set 0 dump 0"
               ? 0
               : 1;
}

// Inside: a change killed before each of its file operations in turn.
// After each kill smb.conf is the old file or the new one, whole, and the
// store, opened again, answers for what smb.conf says. The first line:
// "fileops=N old=O new=W".
std::string KillChanges()
{
    std::string problems = Prepare(0);
    const testsupport::Traced whole = testsupport::RunTraced(Change, 0);
    if (!whole.error.empty() || whole.status != 0 || whole.fileOps == 0) {
        return "a whole change: " + whole.error + " status " + std::to_string(whole.status) + "\n";
    }
    const std::string newConf = testsupport::ReadFile(SZF_SMB_CONF);
    const std::string newWalk = Locked(sharetest::Walk);
    int olds = 0;
    int news = 0;
    for (int k = 1; k <= whole.fileOps && problems.empty(); ++k) {
        const std::string at = "killed before file operation " + std::to_string(k) + " of " +
                               std::to_string(whole.fileOps) + ": ";
        problems += Prepare(k);
        const testsupport::Traced t = testsupport::RunTraced(Change, k);
        if (!t.error.empty() || !t.killed) {
            problems += at + "not killed: " + t.error + " status " + std::to_string(t.status) + "\n";
            break;
        }
        const std::string conf = testsupport::ReadFile(SZF_SMB_CONF);
        const std::string walked = Locked(sharetest::Walk);
        if (conf == kConf) {
            ++olds;
            if (walked != "keep||/volume1/keep||||1|1|0\nend 0xB500\n") problems += at + "old file, store " + walked;
        } else if (conf == newConf) {
            ++news;
            if (walked != newWalk) problems += at + "new file, store " + walked;
        } else {
            problems += at + "smb.conf is neither: [" + conf + "]\n";
        }
    }
    return "fileops=" + std::to_string(whole.fileOps) + " old=" + std::to_string(olds) + " new=" +
           std::to_string(news) + "\n" + problems;
}

TEST(ShareDbRace, AChangeKilledAtAnyFileOperationLeavesSmbConfOldOrNewNeverAMix)
{
    ApplianceRoot root = sharetest::LocalRoot();
    const std::string out = testinside::Run(root, KillChanges);
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    EXPECT_EQ(out.substr(nl + 1), "") << out.substr(0, nl);
    int fileOps = 0, olds = 0, news = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "fileops=%d old=%d new=%d", &fileOps, &olds, &news), 3) << out;
    // Both outcomes were reached, and every kill gave one of them.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    EXPECT_EQ(olds + news, fileOps);
}

}  // namespace
