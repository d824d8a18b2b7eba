// The group database among other processes, inside virtual appliances:
// group sets from several processes at once, and a group set killed at
// chosen file operations of its work.
//
// Every wait here is on an event (a pipe, the end of a process, a traced
// system call); the amount of work is fixed, never the time it takes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "group_test_support.h"
#include "inside.h"
#include "owner/owner.h"
#include "traced_run.h"

using grouptest::Get;
using grouptest::NewGroup;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::RunTraced;
using testsupport::Traced;
using testsupport::WaitExit;
using testsupport::WriteFile;

namespace {

// ---- Several writers at once ----

constexpr int kWriters = 3;
constexpr int kGroupsEach = 6;

// A writer creates its groups one after the other. A lock not had within
// its timeout is the set's documented answer to a busy appliance, and is
// asked again; anything else ends the writer with its error.
int Writer(int w, int startFd)
{
    char go = 0;
    // All writers start together: the parent closes its end.
    while (::read(startFd, &go, 1) < 0 && errno == EINTR) {
    }
    for (int j = 0; j < kGroupsEach; ++j) {
        const NewGroup g{"w" + std::to_string(w) + "g" + std::to_string(j), -1, {"alice"}};
        std::string rc;
        while ((rc = g.Set(nullptr)) == "-1 0x0400") {
        }
        if (rc != "0") {
            std::fprintf(stderr, "%s: %s\n", g.name.c_str(), rc.c_str());
            return 1;
        }
    }
    return 0;
}

std::string ConcurrentCreates()
{
    std::string problems;
    int fds[2];
    if (::pipe(fds) != 0) return "pipe\n";
    owner::UniqueFd readEnd(fds[0]);
    owner::UniqueFd writeEnd(fds[1]);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            writeEnd.reset();
            _exit(Writer(w, readEnd.get()));
        }
        pids.push_back(pid);
    }
    readEnd.reset();
    writeEnd.reset();
    for (const pid_t pid : pids) {
        const int status = WaitExit(pid);
        if (status != 0) problems += "a writer ended with " + std::to_string(status) + "\n";
    }
    // Every group in the file once, each with an id of its own, and each
    // found by a lookup.
    std::map<std::string, std::string> byName;
    std::set<std::string> gids;
    for (const std::string &line : testsupport::Lines(ReadFile(SZF_GROUP))) {
        const size_t c1 = line.find(':');
        if (line.empty() || line[0] == '#' || c1 == std::string::npos) continue;
        const size_t c3 = line.find(':', line.find(':', c1 + 1) + 1);
        const std::string gid = line.substr(line.find(':', c1 + 1) + 1, c3 - line.find(':', c1 + 1) - 1);
        if (!byName.emplace(line.substr(0, c1), line).second) problems += "twice: " + line + "\n";
        if (!gids.insert(gid).second) problems += "id used twice: " + line + "\n";
    }
    for (int w = 0; w < kWriters; ++w) {
        for (int j = 0; j < kGroupsEach; ++j) {
            const std::string name = "w" + std::to_string(w) + "g" + std::to_string(j);
            if (byName.count(name) == 0) problems += "lost: " + name + "\n";
            if (Get(name.c_str()).rfind(name + "|", 0) != 0) problems += "no lookup: " + name + "\n";
        }
    }
    for (const char *kept : {"staff", "eng", "users", "root"}) {
        if (byName.count(kept) == 0) problems += std::string("lost: ") + kept + "\n";
    }
    return problems;
}

TEST(GroupDbRace, SetsFromSeveralProcessesAtOnceLoseNoChange)
{
    grouptest::GroupRoot root;
    EXPECT_EQ(testinside::Run(root, ConcurrentCreates), "");
}

// ---- A set killed at a chosen file operation ----

// System calls that change a file or the directory, and the syncs between
// them: a killed set leaves the files as they were after the calls before
// it, and is killed before each sync as well.
bool ChangesOrSyncsFiles(const __ptrace_syscall_info &info)
{
    const long nr = static_cast<long>(info.entry.nr);
    return testsupport::ChangesFiles(info) || nr == SYS_fsync || nr == SYS_fdatasync;
}

// The rename that changes both files: eng becomes build, its description
// going along.
int RenameEng()
{
    return NewGroup{"build", -1, {"bob"}}.Set("eng") == "0" ? 0 : 1;
}

// The group files as the test starts every round: the fixture's text with
// a time of its own, the group cache built from it, nothing left of a
// killed set.
std::string Reset()
{
    for (const char *path : {SZF_GROUP_TMP, SZF_GROUP_DESC_TMP}) ::unlink(path);
    if (const owner::UniqueDir dir{::opendir("/tmp")}) {
        while (const dirent *e = ::readdir(dir.get())) {
            if (std::strncmp(e->d_name, ".db.group", 9) == 0) ::unlink(("/tmp/" + std::string(e->d_name)).c_str());
        }
    }
    WriteFile(SZF_GROUP, grouptest::kGroup);
    WriteFile(SZF_GROUP_DESC, grouptest::kGroupDesc);
    const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ::utimensat(AT_FDCWD, SZF_GROUP, times, 0);
    ::utimensat(AT_FDCWD, SZF_GROUP_DESC, times, 0);
    return Get("eng") == "eng|70002|alice,bob|1" ? "" : "the group cache cannot be built: " + Get("eng") + "\n";
}

std::string KillSets()
{
    // A first set makes the caches it reads besides the group cache (the
    // share cache): each later set then does the same work.
    std::string problems = Reset();
    if (!problems.empty()) return problems;
    if (RenameEng() != 0) return "a set failed: " + grouptest::ErrText() + "\n";
    problems = Reset();
    if (!problems.empty()) return problems;
    const Traced whole = RunTraced(RenameEng, 0, ChangesOrSyncsFiles);
    if (!whole.error.empty() || whole.status != 0 || whole.fileOps == 0) {
        return "a traced set: " + whole.error + " status " + std::to_string(whole.status) + "\n";
    }
    const std::string newGroup = ReadFile(SZF_GROUP);
    const std::string newDesc = ReadFile(SZF_GROUP_DESC);
    if (newGroup.find("build:x:70002:bob\n") == std::string::npos || newDesc.find("build:Engineering") == std::string::npos) {
        return "the set did not rename: " + newGroup + newDesc;
    }
    // Every file operation of the set, each a kill point.
    int killed = 0;
    std::map<std::string, int> seen;
    for (int k = 1; k <= whole.fileOps; ++k) {
        const std::string at = "killed before file operation " + std::to_string(k) + " of " +
                               std::to_string(whole.fileOps) + ": ";
        problems += Reset();
        const Traced t = RunTraced(RenameEng, k, ChangesOrSyncsFiles);
        if (!t.error.empty() || !t.killed) {
            problems += at + "tracing: " + t.error + " status " + std::to_string(t.status) + "\n";
            continue;
        }
        ++killed;
        const std::string group = ReadFile(SZF_GROUP);
        const std::string desc = ReadFile(SZF_GROUP_DESC);
        const bool groupOld = group == grouptest::kGroup;
        const bool groupNew = group == newGroup;
        const bool descOld = desc == grouptest::kGroupDesc;
        const bool descNew = desc == newDesc;
        if (!groupOld && !groupNew) problems += at + "the group file holds\n" + group;
        if (!descOld && !descNew) problems += at + "the description file holds\n" + desc;
        ++seen[std::string(groupNew ? "new" : "old") + "/" + (descNew ? "new" : "old")];
    }
    std::string counts;
    for (const auto &[state, n] : seen) counts += state + " ";
    return "kills=" + std::to_string(killed) + " of " + std::to_string(whole.fileOps) + " states=" + counts + "\n" +
           problems;
}

TEST(GroupDbRace, ASetKilledAtAnyFileOperationLeavesEachGroupFileOldOrNew)
{
    grouptest::GroupRoot root;
    const std::string out = testinside::Run(root, KillSets);
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    EXPECT_EQ(out.substr(nl + 1), "") << out.substr(0, nl);
    // The kills reached before, between and after the two renames.
    EXPECT_NE(out.find("old/old"), std::string::npos) << out.substr(0, nl);
    EXPECT_NE(out.find("new/old"), std::string::npos) << out.substr(0, nl);
    EXPECT_NE(out.find("new/new"), std::string::npos) << out.substr(0, nl);
}

}  // namespace
