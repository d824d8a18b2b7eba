// The dump of the four account files must leave each either old or whole
// after a power cut: every new file written under a name of its own (made
// with O_EXCL), synced before any of them replaces its file, the renames in
// the order smbpasswd, shadow, passwd, vemouser.conf, and each folder synced
// after its renames. Seen by tracing a real dump call by call; a failed sync
// is made by the virtual appliance's preloaded library in a started program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "file_call_trace.h"
#include "inside.h"
#include "sandbox.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using testsupport::ApplianceRoot;
using testsupport::Call;
using testsupport::FileCalls;
using testsupport::ReadFile;
using testsupport::WriteFile;

const char kPrivate[] = "/usr/vemo/etc/private";
// Where the dump records its renames until the last is done.
const char kRenameRecord[] = "/etc/.vemouser.renames";

// The four files in the order their new versions must replace them.
const std::vector<std::string> &Files()
{
    static const std::vector<std::string> files = {SZF_SMBPASSWD, SZF_SHADOW, SZF_PASSWD, SZF_VEMOUSER_CONF};
    return files;
}

std::string DirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Whether name is a temporary name made for path ("path." and six characters).
bool IsTemporaryOf(const std::string &name, const std::string &path)
{
    static const std::regex six("[A-Za-z0-9]{6}");
    return name.size() == path.size() + 7 && name.compare(0, path.size() + 1, path + ".") == 0 &&
           std::regex_match(name.substr(path.size() + 1), six);
}

std::string Text(const std::vector<Call> &calls)
{
    std::string out;
    for (const Call &c : calls) {
        out += c.what + " " + c.path + (c.to.empty() ? "" : " " + c.to) + " = " + std::to_string(c.result) + "\n";
    }
    return out;
}

TEST(UserDBDumpSync, EachNewFileIsSyncedBeforeTheRenamesInOrderAndEachFolderAfter)
{
    ApplianceRoot root = usertest::RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [] {
        // The cache is built first: the calls traced are the dump's.
        PVEMOUSERDB built = VEMOUserDBOpen();
        if (built == nullptr || VEMOUserDBClose(built) != 0) return std::string("cannot build the cache");
        std::string fail;
        const std::vector<Call> calls = FileCalls(
            [] {
                PVEMOUSERDB db = VEMOUserDBOpen();
                if (db == nullptr) return 1;
                const int rc = VEMOUserDBDump(db);
                return VEMOUserDBClose(db) == 0 && rc == 0 ? 0 : 1;
            },
            &fail);
        if (!fail.empty()) return fail + "\n" + Text(calls);
        // Only what touches the account files' folders.
        std::vector<Call> kept;
        for (const Call &c : calls) {
            const std::string dir = DirOf(c.path);
            if (dir == "/etc" || dir == kPrivate || c.path == "/etc" || c.path == kPrivate) kept.push_back(c);
        }
        return Text(kept);
    });
    // Parsed back from the text the appliance handed out.
    std::vector<Call> calls;
    for (const std::string &line : testsupport::Lines(out)) {
        std::vector<std::string> w;
        size_t start = 0;
        for (size_t sp; (sp = line.find(' ', start)) != std::string::npos; start = sp + 1) w.push_back(line.substr(start, sp - start));
        w.push_back(line.substr(start));
        ASSERT_GE(w.size(), 4u) << out;
        Call c;
        c.what = w[0] == "open" ? w[0] + " " + w[1] : w[0];
        const size_t first = w[0] == "open" ? 2 : 1;
        c.path = w[first];
        if (w[0] == "rename") c.to = w[first + 1];
        c.result = std::stol(w.back());
        calls.push_back(c);
    }
    ASSERT_FALSE(calls.empty()) << out;

    // A new file for each, created where nothing was, under a name of its own.
    std::map<std::string, std::string> temporary;  // file -> its new version's name
    for (const Call &c : calls) {
        if (c.what.rfind("open", 0) != 0) continue;
        for (const std::string &f : Files()) {
            if (IsTemporaryOf(c.path, f)) {
                EXPECT_EQ(c.what, "open excl") << c.path;
                EXPECT_EQ(temporary.count(f), 0u) << "two new files for " << f << "\n" << out;
                temporary[f] = c.path;
            }
        }
    }
    ASSERT_EQ(temporary.size(), Files().size()) << out;

    // The record of the renames goes in place first (a dump cut off between
    // two renames is finished from it), then each new file over its file,
    // in order, nothing else; the record goes after the last.
    std::vector<std::string> renames;
    size_t firstRename = calls.size();
    size_t recorded = calls.size();
    size_t lastRename = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].what != "rename") continue;
        if (calls[i].to == kRenameRecord) {
            recorded = std::min(recorded, i);
            continue;
        }
        firstRename = std::min(firstRename, i);
        lastRename = i;
        renames.push_back(calls[i].path + " " + calls[i].to + " = " + std::to_string(calls[i].result));
    }
    std::vector<std::string> expected;
    for (const std::string &f : Files()) expected.push_back(temporary[f] + " " + f + " = 0");
    EXPECT_EQ(renames, expected) << out;
    EXPECT_LT(recorded, firstRename) << out;
    bool forgotten = false;
    for (size_t i = lastRename + 1; i < calls.size(); ++i) {
        forgotten = forgotten || (calls[i].what == "unlink" && calls[i].path == kRenameRecord && calls[i].result == 0);
    }
    EXPECT_TRUE(forgotten) << "the record of the renames is not removed after them\n" << out;

    // Every new file synced before the first rename.
    for (const std::string &f : Files()) {
        bool synced = false;
        for (size_t i = 0; i < firstRename; ++i) {
            synced = synced || (calls[i].what == "fsync" && calls[i].path == temporary[f] && calls[i].result == 0);
        }
        EXPECT_TRUE(synced) << temporary[f] << " is not synced before the renames\n" << out;
    }
    // Each folder synced after the last rename into it.
    for (const std::string &dir : {std::string("/etc"), std::string(kPrivate)}) {
        size_t last = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].what == "rename" && DirOf(calls[i].to) == dir) last = i;
        }
        bool synced = false;
        for (size_t i = last + 1; i < calls.size(); ++i) {
            synced = synced || (calls[i].what == "fsync" && calls[i].path == dir && calls[i].result == 0);
        }
        EXPECT_TRUE(synced) << dir << " is not synced after its renames\n" << out;
    }
}

// A sync of one new file fails: no account file is replaced, no new file is
// left, and the dump fails.
TEST(UserDBDumpSync, AFailedSyncOfAnyNewFileReplacesNothing)
{
    for (const std::string &failing : Files()) {
        SCOPED_TRACE(failing);
        ApplianceRoot root = usertest::RootWith(sim::Accounts::kLocal);
        std::map<std::string, std::pair<std::string, ino_t>> before;
        for (const std::string &f : Files()) before[f] = {ReadFile(root.host(f)), usertest::InodeOf(root.host(f))};
        const std::string config = root.host("/.vemosim/config");
        // A pattern that reaches the new files made for it ("/etc/passwd.Ab3dEf") alone.
        WriteFile(config, ReadFile(config) + "fsync_fail." + failing + "." + std::string(6, '?') + "=errno:5\n");
        std::filesystem::copy_file(USER_DUMP_PROBE, root.host("/bin/user_dump_probe"),
                                   std::filesystem::copy_options::overwrite_existing);
        WriteFile(root.host("/.vemosim/calls"), "");
        const int status = sim::RunProgram(root.path(), {"/bin/sh", "-c", "/bin/user_dump_probe > /tmp/.output 2>&1"});
        ASSERT_EQ(status, 0);
        const std::string calls = ReadFile(root.host("/.vemosim/calls"));

        EXPECT_EQ(ReadFile(root.host("/tmp/.output")), "rc=-1 err=0x0B00\n") << calls;
        // The failure was the one the setting made.
        const std::regex failed("user_dump_probe: fsync file " + failing + "\\.[A-Za-z0-9]{6} = -1 errno=5");
        bool seen = false;
        for (const std::string &line : testsupport::Lines(calls)) seen = seen || std::regex_match(line, failed);
        EXPECT_TRUE(seen) << calls;
        for (const std::string &f : Files()) {
            EXPECT_EQ(ReadFile(root.host(f)), before[f].first) << f;
            EXPECT_EQ(usertest::InodeOf(root.host(f)), before[f].second) << f;
            // Nothing of the dump is left beside it.
            for (const auto &entry : std::filesystem::directory_iterator(root.host(DirOf(f)))) {
                const std::string name = DirOf(f) + "/" + entry.path().filename().string();
                EXPECT_FALSE(IsTemporaryOf(name, f)) << name << " left behind";
            }
        }
    }
}

}  // namespace
