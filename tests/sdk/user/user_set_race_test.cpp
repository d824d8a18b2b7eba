// Account changes among other processes, inside virtual appliances:
// writers creating and renaming accounts at the same time while a reader
// reads the four account files, and a change killed (SIGKILL) before each
// of its file operations in turn.
//
// Every wait here is on an event (a pipe, the end of a process, a traced
// system call); the amount of work is fixed, never the time it takes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "pipe.h"
#include "owner/owner.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/group.h"
#include "slib/unicode.h"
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
using usertest::Record;
using usertest::RootWith;

using testsupport::Pipe;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

// ---- Processes and pipes ----

std::string Upper(const std::string &name)
{
    char buf[VEMO_USER_KEY_BUF];
    return SLIBUnicodeUTF8StrUpper(name.c_str(), buf, sizeof buf) < 0 ? "<" + name + ">" : std::string(buf);
}

// ---- The four account files as text ----

struct AccountFile {
    const char *path;
    size_t fields;  // of every account line
    mode_t mode;
};

// In the order the rest of this file indexes them.
enum { kPasswd, kShadow, kMisc, kSmb, kFileCount };
const AccountFile kFiles[kFileCount] = {
    {SZF_PASSWD, 7, 0644},
    {SZF_SHADOW, 9, 0600},
    {SZF_VEMOUSER_CONF, 3, 0644},
    {SZF_SMBPASSWD, 7, 0600},
};

using Texts = std::array<std::string, kFileCount>;

Texts ReadTexts()
{
    Texts t;
    for (int i = 0; i < kFileCount; ++i) t[static_cast<size_t>(i)] = ReadFile(kFiles[i].path);
    return t;
}

// The accounts of one file in the order written, each line cut into its
// fields; problem says why the text is not a whole file as the dump writes
// it ("" when it is).
struct Parsed {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> fields;
    std::map<std::string, std::string> lineOf;  // name -> whole line
    std::string problem;
};

Parsed Parse(int file, const std::string &text)
{
    Parsed p;
    const AccountFile &kind = kFiles[file];
    auto fail = [&](const std::string &why) {
        if (p.problem.empty()) p.problem = std::string(kind.path) + ": " + why;
    };
    if (text.empty()) fail("empty");
    if (!text.empty() && text.back() != '\n') fail("the last line has no newline: cut short");
    const std::vector<std::string> lines = Lines(text);
    std::set<std::string> keys;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        // vemouser.conf begins with the uid index and the format comment.
        if (file == kMisc && i == 0) {
            int uid = 0;
            char end = 0;
            if (std::sscanf(line.c_str(), "#$_@UID__INDEX@_$%d%c", &uid, &end) != 2 || end != '$') {
                fail("no uid index first: [" + line + "]");
            }
            continue;
        }
        if (file == kMisc && i == 1) {
            if (line.rfind("# record user misc", 0) != 0) fail("no format comment second: [" + line + "]");
            continue;
        }
        std::vector<std::string> f = usertest::Fields(line);
        if (f.size() != kind.fields) {
            fail("line " + std::to_string(i + 1) + " has " + std::to_string(f.size()) + " fields: [" + line + "]");
            continue;
        }
        if (!keys.insert(Upper(f[0])).second) fail("the name " + f[0] + " twice");
        p.names.push_back(f[0]);
        p.lineOf[f[0]] = line;
        p.fields.push_back(std::move(f));
    }
    return p;
}

std::string Join(const std::vector<std::string> &items, const char *sep = " ")
{
    std::string out;
    for (const std::string &item : items) out += (out.empty() ? "" : sep) + item;
    return out;
}

// The accounts that have passwd and shadow lines only (the appliance's
// system accounts of the fixture): they are in passwd and shadow but never
// in vemouser.conf or smbpasswd.
std::set<std::string> SystemOnly(const Texts &texts)
{
    const Parsed passwd = Parse(kPasswd, texts[kPasswd]);
    const Parsed smb = Parse(kSmb, texts[kSmb]);
    std::set<std::string> out;
    for (const std::string &name : passwd.names) {
        if (smb.lineOf.count(name) == 0) out.insert(name);
    }
    return out;
}

// Whether four texts are one whole set as a dump writes it: each file
// whole, passwd and shadow naming the same accounts in the same order,
// vemouser.conf and smbpasswd the same accounts less the system ones in the
// same order, no uid twice, each smbpasswd uid its passwd uid. "" or what
// is wrong.
std::string Agreement(const Texts &texts, const std::set<std::string> &systemOnly)
{
    Parsed p[kFileCount];
    std::string out;
    for (int i = 0; i < kFileCount; ++i) {
        p[i] = Parse(i, texts[static_cast<size_t>(i)]);
        if (!p[i].problem.empty()) out += p[i].problem + "\n";
    }
    if (!out.empty()) return out;
    std::vector<std::string> users;
    for (const std::string &name : p[kPasswd].names) {
        if (systemOnly.count(name) == 0) users.push_back(name);
    }
    if (p[kShadow].names != p[kPasswd].names) {
        out += "shadow names [" + Join(p[kShadow].names) + "], passwd [" + Join(p[kPasswd].names) + "]\n";
    }
    if (p[kMisc].names != users) out += "vemouser.conf names [" + Join(p[kMisc].names) + "]\n";
    if (p[kSmb].names != users) out += "smbpasswd names [" + Join(p[kSmb].names) + "]\n";
    std::map<std::string, std::string> uidOf;
    std::set<std::string> uids;
    for (const std::vector<std::string> &f : p[kPasswd].fields) {
        if (!uids.insert(f[2]).second) out += "uid " + f[2] + " twice in passwd\n";
        uidOf[f[0]] = f[2];
    }
    for (const std::vector<std::string> &f : p[kSmb].fields) {
        if (uidOf[f[0]] != f[1]) out += "smbpasswd gives " + f[0] + " uid " + f[1] + ", passwd " + uidOf[f[0]] + "\n";
    }
    return out;
}

// Lines of the given accounts in each file, as written before the race.
using Lines4 = std::array<std::map<std::string, std::string>, kFileCount>;

std::string MissingLines(const Texts &texts, const Lines4 &kept)
{
    std::string out;
    for (int i = 0; i < kFileCount; ++i) {
        const Parsed p = Parse(i, texts[static_cast<size_t>(i)]);
        for (const auto &[name, line] : kept[static_cast<size_t>(i)]) {
            const auto it = p.lineOf.find(name);
            if (it == p.lineOf.end() || it->second != line) {
                out += std::string(kFiles[i].path) + ": the line of " + name + " is [" +
                       (it == p.lineOf.end() ? "<none>" : it->second) + "], was [" + line + "]\n";
            }
        }
    }
    return out;
}

// A rewrite of the four files from the cache as it stands, under lock_pw:
// the files in the form every later dump writes.
std::string DumpAsIs()
{
    if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE, 5) != 0) return "lock " + usertest::ErrText();
    std::string out;
    PVEMOUSERDB db = VEMOUserDBOpen();
    if (db == nullptr) {
        out = "open " + usertest::ErrText();
    } else {
        if (VEMOUserDBDump(db) != 0) out = "dump " + usertest::ErrText();
        VEMOUserDBClose(db);
    }
    SLIBFileUnlock(SLIB_LOCK_PW);
    return out;
}

// One change of a batch: from null creates `to`; "#" in both names is the
// writer's number.
struct Item {
    const char *from;
    const char *to;
};

// One call: VEMOUserSet for a single item unless batch, else
// VEMOUserSetMulti.
struct Step {
    bool batch;
    std::vector<Item> items;
};

// Each writer's sequence: creations alone and in batches, renames alone and
// beside creations, a rename into other letter case, and an account renamed
// twice.
const std::vector<Step> &WriterSteps()
{
    static const std::vector<Step> steps = {
        {false, {{nullptr, "w#a0"}}},
        {true, {{nullptr, "w#a1"}, {nullptr, "w#a2"}, {nullptr, "w#a3"}}},
        {false, {{"w#a0", "w#b0"}}},
        {true, {{"w#a1", "w#b1"}, {nullptr, "w#a4"}}},
        {false, {{"w#a2", "W#A2"}}},
        {true, {{nullptr, "w#a5"}, {"w#a3", "w#b3"}, {nullptr, "w#a6"}}},
        {false, {{"w#b0", "w#c0"}}},
        {false, {{nullptr, "w#a7"}}},
    };
    return steps;
}

std::string NameOf(const char *pattern, int writer)
{
    std::string name = pattern;
    const size_t at = name.find('#');
    if (at != std::string::npos) name.replace(at, 1, std::to_string(writer));
    return name;
}

constexpr int kWriters = 4;

// Runs writer's steps; "<step> ok" or "<step> failed <code>" a line.
std::string RunWriter(int writer, int progressFd)
{
    std::string out;
    const std::vector<Step> &steps = WriterSteps();
    for (size_t s = 0; s < steps.size(); ++s) {
        std::vector<std::string> from, to;
        for (const Item &item : steps[s].items) {
            from.push_back(item.from == nullptr ? "" : NameOf(item.from, writer));
            to.push_back(NameOf(item.to, writer));
        }
        std::vector<PVEMOUSER> users;
        std::vector<const char *> olds;
        for (size_t i = 0; i < to.size(); ++i) {
            PVEMOUSER u = nullptr;
            VEMOUserAlloc(&u, to[i].c_str(), "password", -1, -1, "made in a race", nullptr, nullptr, -1, 0, nullptr, 0);
            users.push_back(u);
            olds.push_back(from[i].empty() ? nullptr : from[i].c_str());
        }
        // A call that could not get the locks within their timeout changed
        // nothing and is made again: how long the others hold them depends
        // on the machine's load, and they all end, so the locks come free.
        int rc = -1;
        do {
            rc = steps[s].batch ? VEMOUserSetMulti(olds.data(), users.data(), static_cast<int>(users.size()))
                                : VEMOUserSet(olds[0], users[0]);
        } while (rc != 0 && SLIBErrGet() == SLIB_ERR_LOCK);
        out += std::to_string(s) + (rc == 0 ? " ok\n" : " failed " + usertest::ErrText() + "\n");
        for (PVEMOUSER u : users) std::free(u);
        // Tells the reader to read once under the lock.
        WriteAll(progressFd, "s");
    }
    return out;
}

constexpr int kReaderReportMax = 20;

// What one reader finds over all its reads.
class ReadChecks {
public:
    ReadChecks(const Lines4 &fixture, std::set<std::string> systemOnly)
        : fixture_(fixture), systemOnly_(std::move(systemOnly))
    {
    }

    // One read of each file on its own: each whole, with every fixture
    // account's line as it was, and never fewer accounts than this reader
    // read before (accounts are only added and renamed here: a file with
    // fewer was cut short).
    void Unlocked()
    {
        ++unlocked_;
        const Texts texts = ReadTexts();
        // Between a dump's renames the files are of two versions: allowed
        // without the lock, and counted to show the reads met the renames.
        if (Check(texts, "unlocked") && !Agreement(texts, systemOnly_).empty()) ++apart_;
    }

    // The four files read under lock_pw shared, as the library's readers
    // take it: besides the above, one set in agreement.
    void Locked()
    {
        if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED, 5) != 0) {
            ++lockMissed_;
            return;
        }
        const Texts texts = ReadTexts();
        SLIBFileUnlock(SLIB_LOCK_PW);
        ++locked_;
        if (!Check(texts, "locked")) return;
        const std::string disagree = Agreement(texts, systemOnly_);
        if (!disagree.empty()) Report("locked read: " + disagree);
    }

    std::string Problems() const { return problems_; }
    int locked() const { return locked_; }
    std::string Stats() const
    {
        return "unlocked=" + std::to_string(unlocked_) + " apart=" + std::to_string(apart_) +
               " locked=" + std::to_string(locked_) + " lock-missed=" + std::to_string(lockMissed_);
    }

private:
    bool Check(const Texts &texts, const char *how)
    {
        bool whole = true;
        for (int i = 0; i < kFileCount; ++i) {
            const Parsed p = Parse(i, texts[static_cast<size_t>(i)]);
            if (!p.problem.empty()) {
                Report(std::string(how) + " read: " + p.problem + "\n");
                whole = false;
                continue;
            }
            size_t &seen = accounts_[static_cast<size_t>(i)];
            if (p.names.size() < seen) {
                Report(std::string(how) + " read: " + kFiles[i].path + " has " + std::to_string(p.names.size()) +
                       " accounts after " + std::to_string(seen) + "\n");
                whole = false;
            }
            seen = std::max(seen, p.names.size());
        }
        if (whole) Report(MissingLines(texts, fixture_));
        return whole;
    }

    void Report(const std::string &problem)
    {
        if (problem.empty() || ++reported_ > kReaderReportMax) return;
        problems_ += problem;
    }

    const Lines4 &fixture_;
    const std::set<std::string> systemOnly_;
    std::array<size_t, kFileCount> accounts_{};
    std::string problems_;
    int reported_ = 0;
    int unlocked_ = 0;
    int apart_ = 0;
    int locked_ = 0;
    int lockMissed_ = 0;
};

// Reads without a lock as fast as it can, and once under the lock for each
// call a writer finished (a byte on progressFd), until stopFd reaches EOF;
// then once more each way. Its report on outFd.
[[noreturn]] void Reader(const Lines4 &fixture, const std::set<std::string> &systemOnly, int progressFd, int stopFd,
                         int outFd)
{
    ReadChecks checks(fixture, systemOnly);
    for (bool stop = false; !stop;) {
        checks.Unlocked();
        pollfd fds[2] = {{progressFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, 0) < 0) continue;
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[64];
            const ssize_t n = ::read(progressFd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) checks.Locked();
        }
        stop = (fds[1].revents & (POLLIN | POLLHUP)) != 0;
    }
    checks.Unlocked();
    checks.Locked();
    std::string out = checks.Stats() + "\n" + checks.Problems();
    if (checks.locked() == 0) out += "the reader never read under the lock\n";
    _exit(WriteAll(outFd, out) ? 0 : 1);
}

// Inside the appliance: kWriters writers and a reader at once. The first
// line counts the reader's reads; the rest are the lines of every problem
// found during and after.
std::string RaceWritersWithAReader()
{
    std::string problems = DumpAsIs();
    if (!problems.empty()) return "reader: none\nthe first dump: " + problems + "\n";
    const Texts before = ReadTexts();
    const std::set<std::string> systemOnly = SystemOnly(before);
    problems = Agreement(before, systemOnly);
    if (!problems.empty()) return "reader: none\nbefore the race: " + problems;
    Lines4 fixture;
    for (int i = 0; i < kFileCount; ++i) fixture[static_cast<size_t>(i)] = Parse(i, before[static_cast<size_t>(i)]).lineOf;

    // Every process waits for EOF on start: the parent lets them all go at
    // once when it closes the write end.
    Pipe start, progress, stop, readerOut;
    std::vector<Pipe> writerOut(kWriters);
    const pid_t reader = ::fork();
    if (reader == 0) {
        start.CloseWrite();
        progress.CloseWrite();
        stop.CloseWrite();
        readerOut.CloseRead();
        for (Pipe &p : writerOut) {
            p.CloseRead();
            p.CloseWrite();
        }
        ReadAll(start.r());
        Reader(fixture, systemOnly, progress.r(), stop.r(), readerOut.w());
    }
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            start.CloseWrite();
            progress.CloseRead();
            stop.CloseRead();
            stop.CloseWrite();
            readerOut.CloseRead();
            readerOut.CloseWrite();
            for (int other = 0; other < kWriters; ++other) {
                writerOut[static_cast<size_t>(other)].CloseRead();
                if (other != w) writerOut[static_cast<size_t>(other)].CloseWrite();
            }
            ReadAll(start.r());
            _exit(WriteAll(writerOut[static_cast<size_t>(w)].w(), RunWriter(w, progress.w())) ? 0 : 1);
        }
        writers.push_back(pid);
        writerOut[static_cast<size_t>(w)].CloseWrite();
    }
    progress.CloseRead();
    progress.CloseWrite();
    readerOut.CloseWrite();
    start.CloseWrite();  // the start for everyone at once

    // Which steps each writer was told succeeded.
    std::vector<std::set<size_t>> succeeded(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        const std::string report = ReadAll(writerOut[static_cast<size_t>(w)].r());
        if (WaitExit(writers[static_cast<size_t>(w)]) != 0) problems += "writer " + std::to_string(w) + " died\n";
        for (const std::string &line : Lines(report)) {
            size_t step = 0;
            char word[16] = "";
            if (std::sscanf(line.c_str(), "%zu %15s", &step, word) == 2 && std::strcmp(word, "ok") == 0) {
                succeeded[static_cast<size_t>(w)].insert(step);
            } else {
                problems += "writer " + std::to_string(w) + " step " + line + "\n";
            }
        }
    }
    stop.CloseWrite();
    const std::string readerReport = ReadAll(readerOut.r());
    const size_t statsEnd = readerReport.find('\n');
    const std::string stats = "reader: " + readerReport.substr(0, statsEnd) + "\n";
    if (statsEnd != std::string::npos) problems += readerReport.substr(statsEnd + 1);
    if (WaitExit(reader) != 0) problems += "the reader died\n";

    // Where each writer's accounts should be: replayed from the steps that
    // succeeded.
    std::vector<std::string> expected;
    std::set<std::string> gone;
    for (int w = 0; w < kWriters; ++w) {
        std::vector<std::string> names;
        const std::vector<Step> &steps = WriterSteps();
        for (size_t s = 0; s < steps.size(); ++s) {
            if (succeeded[static_cast<size_t>(w)].count(s) == 0) continue;
            for (const Item &item : steps[s].items) {
                const std::string to = NameOf(item.to, w);
                if (item.from == nullptr) {
                    names.push_back(to);
                    continue;
                }
                const std::string from = NameOf(item.from, w);
                for (std::string &n : names) {
                    if (n == from) n = to;
                }
                if (Upper(from) != Upper(to)) gone.insert(from);
            }
        }
        expected.insert(expected.end(), names.begin(), names.end());
    }
    for (const std::string &name : expected) gone.erase(name);

    const Texts after = ReadTexts();
    problems += Agreement(after, systemOnly);
    problems += MissingLines(after, fixture);
    Parsed passwd = Parse(kPasswd, after[kPasswd]);
    if (passwd.names.size() != fixture[kPasswd].size() + expected.size()) {
        problems += "passwd has " + std::to_string(passwd.names.size()) + " accounts, " +
                    std::to_string(fixture[kPasswd].size() + expected.size()) + " expected\n";
    }
    for (int i = 0; i < kFileCount; ++i) {
        const Parsed p = Parse(i, after[static_cast<size_t>(i)]);
        for (const std::string &name : expected) {
            if (p.lineOf.count(name) == 0) problems += std::string(kFiles[i].path) + " lost " + name + "\n";
        }
        for (const std::string &name : gone) {
            if (p.lineOf.count(name) != 0) problems += std::string(kFiles[i].path) + " still has " + name + "\n";
        }
    }
    // The next lookups find every account, under its name as written.
    for (const std::string &name : expected) {
        Record rec;
        if (VEMOUserGet(name.c_str(), &rec.p) != 0) {
            problems += "VEMOUserGet(" + name + ") " + usertest::ErrText() + "\n";
        } else if (const std::vector<std::string> f = usertest::Fields(passwd.lineOf[name]);
                   rec.p->szName != name || f.size() != 7 || std::to_string(rec.p->uid) != f[2]) {
            problems += "VEMOUserGet(" + name + ") gives " + usertest::Describe(rec.p) + "\n";
        }
    }
    for (const std::string &name : gone) {
        Record rec;
        if (VEMOUserGet(name.c_str(), &rec.p) == 0 || SLIBErrGet() != SLIB_ERR_NO_SUCH_USER) {
            problems += "VEMOUserGet(" + name + ") after its rename: " + usertest::Describe(rec.p) + "\n";
        }
    }
    int successes = 0;
    for (const std::set<size_t> &s : succeeded) successes += static_cast<int>(s.size());
    if (successes == 0) problems += "no change succeeded\n";
    return stats + problems;
}

TEST(UserSetRace, WritersAtOnceLoseNoAccountAndNoReaderSeesAFileInPart)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, RaceWritersWithAReader);
    const size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    RecordProperty("reads", out.substr(0, nl));
    EXPECT_EQ(out.substr(nl + 1), "") << root.messages();
    // Nothing a dump writes is left under a temporary name.
    for (const char *dir : {"/etc", "/usr/vemo/etc/private"}) {
        const owner::UniqueDir d(::opendir(root.host(dir).c_str()));
        ASSERT_TRUE(d);
        while (const dirent *e = ::readdir(d.get())) {
            const std::string name = e->d_name;
            for (const AccountFile &f : kFiles) {
                const std::string base = std::strrchr(f.path, '/') + 1;
                EXPECT_NE(name.rfind(base + ".", 0), 0u) << dir << "/" << name;
            }
        }
    }
}

// ---- A change killed at each of its file operations ----

// The files a change may touch besides the four account files: a rename is
// carried into the group member lists and the share lists.
const char *const kOtherFiles[] = {SZF_GROUP, SZF_GROUP_DESC, "/usr/vemo/etc/smb.conf"};
// Where a killed change can leave files behind: temporary files next to
// the files it writes, caches being built in /tmp.
const char *const kScratchDirs[] = {"/etc", "/usr/vemo/etc", "/usr/vemo/etc/private", "/tmp"};

std::set<std::string> Entries(const std::string &dir)
{
    std::set<std::string> names;
    const owner::UniqueDir d(::opendir(dir.c_str()));
    if (!d) return {"<cannot list " + dir + ">"};
    while (const dirent *e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    }
    return names;
}

// The appliance as every kill starts from: the files' texts and the names
// in the folders a change writes to, without any cache.
struct Snapshot {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::set<std::string>> entries;
};

void DropCaches()
{
    for (const std::string &name : Entries("/tmp")) {
        if (name.rfind(".db.", 0) == 0) ::unlink(("/tmp/" + name).c_str());
    }
}

Snapshot TakeSnapshot()
{
    DropCaches();
    Snapshot s;
    for (const AccountFile &f : kFiles) s.texts[f.path] = ReadFile(f.path);
    for (const char *path : kOtherFiles) s.texts[path] = ReadFile(path);
    for (const char *dir : kScratchDirs) s.entries[dir] = Entries(dir);
    return s;
}

// Puts the snapshot back (whatever a killed change left is removed) and
// builds the user cache, so that every run makes the same calls.
std::string Restore(const Snapshot &s)
{
    std::string out;
    for (const auto &[dir, names] : s.entries) {
        for (const std::string &name : Entries(dir)) {
            if (names.count(name) == 0 && ::unlink((dir + "/" + name).c_str()) != 0) {
                out += "cannot remove " + dir + "/" + name + ": " + std::strerror(errno) + "\n";
            }
        }
    }
    for (const auto &[path, text] : s.texts) WriteFile(path, text);
    Record rec;
    if (VEMOUserGet("alice", &rec.p) != 0) out += "the cache cannot be built: " + usertest::ErrText() + "\n";
    return out;
}

// The fields a change fills from the clock, blanked in the lines of the
// changed account: the shadow hash (a creation's salt comes from the time)
// and day of the last change, the smbpasswd change time.
std::string Masked(int file, const std::string &text, const std::string &name)
{
    std::string out;
    for (const std::string &line : Lines(text)) {
        std::vector<std::string> f = usertest::Fields(line);
        if (f[0] == name && file == kShadow && f.size() == kFiles[kShadow].fields) f[1] = f[2] = "*";
        if (f[0] == name && file == kSmb && f.size() == kFiles[kSmb].fields) f[5] = "*";
        out += Join(f, ":") + "\n";
    }
    // A file cut short in its last line stays unlike any whole one.
    if (!text.empty() && text.back() != '\n') out.pop_back();
    return out;
}

// One change of the campaign: from null creates `to`.
struct KillCase {
    const char *what;
    const char *from;
    const char *to;
};

int MakeChange(const KillCase &c)
{
    Record rec;
    VEMOUserAlloc(&rec.p, c.to, "password", -1, -1, nullptr, nullptr, nullptr, -1, 0, nullptr, 0);
    return VEMOUserSet(c.from, rec.p) == 0 ? 0 : 1;
}

// Whether the library's answers agree with the account files as they are
// after its first read (which may finish or undo what the killed change
// left, but must not answer from records that are in no file): the local
// list is the passwd file's accounts; an account is found by name, with
// the ids of its passwd line, when it has a passwd and a shadow line (a
// lookup reads both), and is not found otherwise, the changed names
// included.
std::string LibraryAgrees(const KillCase &c)
{
    std::string out;
    PVEMOLOCALUSERINFO head = nullptr;
    std::set<std::string> nodes;
    if (VEMOLocalUserInfoEnum(&head) < 0) out += "VEMOLocalUserInfoEnum " + usertest::ErrText() + "\n";
    for (const VEMOLOCALUSERINFO *n = head; n != nullptr; n = n->next) {
        nodes.insert(std::string(n->szName) + " " + std::to_string(n->uid));
    }
    VEMOLocalUserInfoFree(&head);

    const Parsed passwd = Parse(kPasswd, ReadFile(SZF_PASSWD));
    const Parsed shadow = Parse(kShadow, ReadFile(SZF_SHADOW));
    if (!passwd.problem.empty() || !shadow.problem.empty()) return out + passwd.problem + shadow.problem + "\n";
    std::set<std::string> listed;
    for (const std::vector<std::string> &f : passwd.fields) {
        if (std::atol(f[2].c_str()) >= VEMO_USER_UID_FIRST) listed.insert(f[0] + " " + f[2]);
        Record rec;
        const int rc = VEMOUserGet(f[0].c_str(), &rec.p);
        if (shadow.lineOf.count(f[0]) == 0) {
            if (rc == 0 || SLIBErrGet() != SLIB_ERR_NO_SUCH_USER) {
                out += "VEMOUserGet(" + f[0] + ") of an account without a shadow line: " + usertest::Describe(rec.p) +
                       " " + usertest::ErrText() + "\n";
            }
        } else if (rc != 0) {
            out += "VEMOUserGet(" + f[0] + ") " + usertest::ErrText() + "\n";
        } else if (rec.p->szName != f[0] || std::to_string(rec.p->uid) != f[2] || std::to_string(rec.p->gid) != f[3]) {
            out += "VEMOUserGet(" + f[0] + ") gives " + usertest::Describe(rec.p) + "\n";
        }
    }
    if (nodes != listed) {
        out += "VEMOLocalUserInfoEnum lists [" + Join(std::vector<std::string>(nodes.begin(), nodes.end()), ", ") +
               "], passwd [" + Join(std::vector<std::string>(listed.begin(), listed.end()), ", ") + "]\n";
    }
    for (const char *name : {c.from, c.to}) {
        if (name == nullptr || passwd.lineOf.count(name) != 0) continue;
        Record rec;
        if (VEMOUserGet(name, &rec.p) == 0 || SLIBErrGet() != SLIB_ERR_NO_SUCH_USER) {
            out += std::string("VEMOUserGet(") + name + ") of an account passwd does not have: " +
                   usertest::Describe(rec.p) + " " + usertest::ErrText() + "\n";
        }
    }
    return out;
}

// A change is killed before each of its file operations up to the first
// point that leaves all four account files new. After that it carries a
// rename into the group and share lists (their caches built, their files
// rewritten), many more operations than the change itself: a kill before
// every third of those, and before the last, is enough to see each left
// whole.
constexpr int kFollowUpStride = 3;

// Inside the appliance: the change run whole once, traced, to learn its
// file operations and the files it leaves; then, from the same start each
// time, killed before each chosen operation. The first line:
// "fileops=N points=P kills=K old=O new=W mixed=M", counting the points
// that left all four account files old, all new, and some of each.
std::string KillAChangeAtEachFileOperation(const KillCase &c)
{
    std::string problems = DumpAsIs();
    if (!problems.empty()) return "the first dump: " + problems + "\n";
    const Snapshot start = TakeSnapshot();
    const std::set<std::string> systemOnly = SystemOnly(ReadTexts());
    problems = Restore(start);
    const Traced whole = RunTraced([&] { return MakeChange(c); }, 0);
    if (!whole.error.empty() || whole.status != 0 || whole.fileOps == 0 || !problems.empty()) {
        return problems + "the whole change, traced: " + whole.error + " status " + std::to_string(whole.status) +
               " after " + std::to_string(whole.fileOps) + " file operations\n";
    }
    Texts oldTexts, newTexts;
    const Texts finished = ReadTexts();
    for (int i = 0; i < kFileCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        oldTexts[at] = Masked(i, start.texts.at(kFiles[i].path), c.to);
        newTexts[at] = Masked(i, finished[at], c.to);
    }
    std::map<std::string, std::string> otherNew;
    for (const char *path : kOtherFiles) otherNew[path] = ReadFile(path);

    int points = 0, kills = 0, allOld = 0, allNew = 0, mixed = 0;
    for (int k = 1, firstAllNew = 0; k <= whole.fileOps; ++k) {
        if (firstAllNew > 0 && k != whole.fileOps && (k - firstAllNew) % kFollowUpStride != 0) continue;
        ++points;
        const std::string at = "killed before file operation " + std::to_string(k) + " of " +
                               std::to_string(whole.fileOps) + ": ";
        std::string found = Restore(start);
        const Traced t = RunTraced([&] { return MakeChange(c); }, k);
        if (!t.error.empty()) {
            problems += at + "tracing failed: " + t.error + "\n";
            break;
        }
        if (!t.killed) found += "the change ended by itself with " + std::to_string(t.status) + "\n";
        kills += t.killed ? 1 : 0;

        // Each file whole, as before or as after the change, with its mode:
        // one letter a file, "o" old, "n" new.
        auto versions = [&] {
            std::string state;
            for (int i = 0; i < kFileCount; ++i) {
                const size_t n = static_cast<size_t>(i);
                const std::string text = Masked(i, ReadFile(kFiles[i].path), c.to);
                state += text == oldTexts[n] ? 'o' : text == newTexts[n] ? 'n' : '?';
                if (state.back() == '?') found += std::string(kFiles[i].path) + " is neither old nor new:\n" + text;
                struct stat st{};
                if (::stat(kFiles[i].path, &st) != 0 || (st.st_mode & 07777) != kFiles[i].mode) {
                    found += std::string(kFiles[i].path) + " has mode " + std::to_string(st.st_mode & 07777) + "\n";
                }
            }
            for (const char *path : kOtherFiles) {
                const std::string text = ReadFile(path);
                if (text != start.texts.at(path) && text != otherNew.at(path)) {
                    found += std::string(path) + " is mixed\n";
                }
            }
            return state;
        };
        const std::string state = versions();
        const bool consistent = state == "oooo" || state == "nnnn";
        allOld += state == "oooo" ? 1 : 0;
        allNew += state == "nnnn" ? 1 : 0;
        if (state == "nnnn" && firstAllNew == 0) firstAllNew = k;
        // The dump renames smbpasswd, shadow, passwd, vemouser.conf one
        // after another: a kill between them leaves the first ones new and
        // the rest old. That is the system's documented order (a file naming
        // an account never comes before the password files that let it log
        // in), not a fault; what must hold then is that each file is whole
        // and that the next read rebuilds the cache from the files as they
        // are, not the cut-short batch's records.
        mixed += !consistent && state.find('?') == std::string::npos ? 1 : 0;

        // The next reads answer from the files, whatever the cache held;
        // the files are still whole after them.
        found += LibraryAgrees(c);
        const std::string settled = versions();
        // flock locks die with their process: free at once, no waiting.
        if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 0) != 0) {
            found += "the locks are still held: " + usertest::ErrText() + "\n";
        } else {
            SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB);
        }
        // And the next change goes through and writes whole files.
        const KillCase next{"the next change", nullptr, "dave"};
        if (MakeChange(next) != 0) found += "the next change failed: " + usertest::ErrText() + "\n";
        const Texts later = ReadTexts();
        for (int i = 0; i < kFileCount; ++i) {
            const Parsed p = Parse(i, later[static_cast<size_t>(i)]);
            if (!p.problem.empty()) found += "after the next change: " + p.problem + "\n";
            if (p.lineOf.count("dave") == 0) found += std::string("the next change is not in ") + kFiles[i].path + "\n";
        }
        if (settled == "oooo" || settled == "nnnn") found += Agreement(later, systemOnly);
        if (!found.empty()) problems += at + "(" + state + ", then " + settled + ") " + found;
    }
    char line[160];
    std::snprintf(line, sizeof line, "fileops=%d points=%d kills=%d old=%d new=%d mixed=%d\n", whole.fileOps,
                  points, kills, allOld, allNew, mixed);
    return line + problems;
}

TEST(UserSetKill, AChangeKilledAtAnyFileOperationLeavesWholeFilesAndACacheThatFollowsThem)
{
    const KillCase cases[] = {
        // Also carried into the group files: bob is in "staff".
        {"a rename", "bob", "robert"},
        {"a creation", nullptr, "carol"},
    };
    for (const KillCase &c : cases) {
        SCOPED_TRACE(c.what);
        ApplianceRoot root = RootWith(sim::Accounts::kLocal);
        const std::string out = testinside::Run(root, [&] { return KillAChangeAtEachFileOperation(c); });
        const size_t nl = out.find('\n');
        ASSERT_NE(nl, std::string::npos) << out;
        const std::string stats = out.substr(0, nl);
        RecordProperty(c.what, stats);
        EXPECT_EQ(out.substr(nl + 1), "") << stats;
        int fileOps = 0, points = 0, kills = 0, allOld = 0, allNew = 0, mixed = 0;
        ASSERT_EQ(std::sscanf(stats.c_str(), "fileops=%d points=%d kills=%d old=%d new=%d mixed=%d", &fileOps,
                              &points, &kills, &allOld, &allNew, &mixed),
                  6)
            << stats;
        EXPECT_EQ(kills, points) << stats;
        // The kills reached the states that matter: before the first
        // rename, between the renames, after the last.
        EXPECT_GT(allOld, 0) << stats;
        EXPECT_GT(mixed, 0) << stats;
        EXPECT_GT(allNew, 0) << stats;
    }
}

}  // namespace
