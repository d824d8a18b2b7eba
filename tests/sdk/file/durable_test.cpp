// The durable writes (slib/durable.h) and the settings rewrite built on them.
// What they leave on disk is checked directly; what they synced, and in which
// order, is read from the virtual appliance's call log, where the preloaded
// library logs every fsync of a program started in the root (the probe).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "file_test_support.h"
#include "sandbox.h"
#include "slib/durable.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Names in dir that look like a temporary file of a durable write (of a
// file named base, or of any).
std::vector<std::string> TempFiles(const std::string &dir, const std::string &base = ".*")
{
    // The base is used as a regex, so callers escape its dots, and regex_match must match the
    // whole name: with base "f", "f.Ab3xZ9" matches, while "f.conf" (four characters after the
    // dot) and "g.Ab3xZ9" do not.
    const std::regex temp(base + "\\.[A-Za-z0-9]{6}");
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::regex_match(name, temp)) names.push_back(name);
    }
    return names;
}

// ---- what the operations leave on disk --------------------------------------

struct WriteCase {
    const char *title;
    // Prepares the fresh directory before the write, such as placing an old file, a link or a
    // directory at the path.
    std::function<void(const std::string &dir)> setup;
    const char *name;  // written, under the test's directory
    // Otherwise the errno the failed write must leave.
    int error;         // 0: succeeds
};

TEST(DurableWrite, ReplacesTheFileWholeOrLeavesItAsItWas)
{
    const WriteCase cases[] = {
        {"a new file", [](const std::string &) {}, "new", 0},
        {"an existing file", [](const std::string &d) { WriteFile(d + "/old", "old content"); }, "old", 0},
        {"a link at the path is replaced, its target kept",
         [](const std::string &d) {
             WriteFile(d + "/target", "target");
             fs::create_symlink(d + "/target", d + "/link");
         },
         "link", 0},
        {"a directory that does not exist", [](const std::string &) {}, "missing/file", ENOENT},
        {"a directory at the path", [](const std::string &d) { fs::create_directory(d + "/dir"); }, "dir", EISDIR},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.title);
        const TempDir dir;
        c.setup(dir.path());
        const std::string path = dir.file(c.name);
        // Cleared first so a failure that sets no errno reads as 0 rather than a leftover value
        // from an earlier case.
        errno = 0;
        const bool ok = slib::WriteFileDurably(path.c_str(), "new content", 11);
        EXPECT_EQ(ok ? 0 : errno, c.error);
        // No temporary file may remain in the directory, whether the write succeeded or failed.
        EXPECT_THAT(TempFiles(dir.path()), ::testing::IsEmpty());
        if (c.error == 0) {
            EXPECT_EQ(ReadFile(path), "new content");
            struct stat st{};
            // lstat does not follow a link, so in the link case this checks that the link itself
            // became a regular file.
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The result is mode 0600 in every succeeding case, including the one where an older
            // file stood at the path.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        // Only the link case creates "target"; its unchanged content shows the write replaced the
        // link rather than writing through it.
        if (fs::exists(dir.file("target"))) {
            EXPECT_EQ(ReadFile(dir.file("target")), "target");
        }
        // The directory that blocked the write must still be there.
        if (c.error == EISDIR) {
            EXPECT_TRUE(fs::is_directory(path));
        }
    }
}

// A write that fails half-way (the file size limit stops it) keeps the old
// file and takes its temporary file away; errno is the write's.
TEST(DurableWrite, AFailedWriteKeepsTheOldFileAndItsError)
{
    const ApplianceRoot root;
    WriteFile(root.host("/tmp/f"), "old");
    // The lambda runs as its own program inside the root, and its return value becomes the status;
    // 100 marks a write that unexpectedly succeeded.
    const int status = sim::RunFunction(root.path(), [] {
        // Without this, going over the size limit raises SIGXFSZ and kills the program; ignored,
        // the write instead fails with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        // A 4-byte limit lets the 10-byte write stop part-way, after the temporary file has been
        // created.
        const rlimit limit{4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        errno = 0;
        return slib::WriteFileDurably("/tmp/f", "0123456789", 10) ? 100 : errno;
    });
    EXPECT_EQ(status, EFBIG);
    EXPECT_EQ(ReadFile(root.host("/tmp/f")), "old");
    // Only temporary files of "f" are looked for, since /tmp in the root may hold other files.
    EXPECT_THAT(TempFiles(root.host("/tmp"), "f"), ::testing::IsEmpty());
}

struct SyncCase {
    const char *title;
    // Returns the call's result; on failure, errno carries the reason compared with error.
    std::function<bool(const std::string &dir)> sync;
    int error;
};

TEST(DurableSync, FilesAndDirectoriesByPath)
{
    const TempDir dir;
    const std::string d = dir.path();
    WriteFile(d + "/file", "x");
    fs::create_directory(d + "/sub");
    // One link to a file and one to a directory: SyncFile must refuse the first, and SyncDirectory
    // must follow the second.
    fs::create_symlink(d + "/file", d + "/link");
    fs::create_directory_symlink(d + "/sub", d + "/sublink");
    const SyncCase cases[] = {
        {"a file", [](const std::string &p) { return slib::SyncFile((p + "/file").c_str()); }, 0},
        {"a directory by SyncFile", [](const std::string &p) { return slib::SyncFile((p + "/sub").c_str()); }, 0},
        {"a link is never followed", [](const std::string &p) { return slib::SyncFile((p + "/link").c_str()); },
         ELOOP},
        {"a missing file", [](const std::string &p) { return slib::SyncFile((p + "/none").c_str()); }, ENOENT},
        {"a directory", [](const std::string &p) { return slib::SyncDirectory((p + "/sub").c_str()); }, 0},
        {"a link to a directory leads to it",
         [](const std::string &p) { return slib::SyncDirectory((p + "/sublink").c_str()); }, 0},
        {"a file is no directory", [](const std::string &p) { return slib::SyncDirectory((p + "/file").c_str()); },
         ENOTDIR},
        {"the parent of a path", [](const std::string &p) { return slib::SyncParentDirectory((p + "/none").c_str()); },
         0},
        {"a descriptor that is not open", [](const std::string &) { return slib::SyncDescriptor(-1); }, EBADF},
    };
    for (const SyncCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Reset before each case so a failure is judged only by the errno it set itself.
        errno = 0;
        const bool ok = c.sync(d);
        EXPECT_EQ(ok ? 0 : errno, c.error);
    }
}

// A file its owner may only write (the settings rewrite's temporary files
// are born so) is still synced by that owner.
TEST(DurableSync, AFileThatMayOnlyBeWrittenIsSyncedThroughWriting)
{
    const ApplianceRoot root;
    WriteFile(root.host("/tmp/w"), "x");
    // The file is given to uid and gid 65534 and made write-only for that owner, so opening it for
    // reading would fail.
    ASSERT_EQ(chown(root.host("/tmp/w").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(root.host("/tmp/w").c_str(), 0200), 0);
    const int status = sim::RunFunction(root.path(), [] {
        // Drops to the file's owner; 100 signals that the switch failed, which is different from
        // the expected 0.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
        errno = 0;
        return slib::SyncFile("/tmp/w") ? 0 : errno;
    });
    EXPECT_EQ(status, 0);
}

// ---- what they synced, and when ----------------------------------------------

struct Probed {
    // The exit status of the shell that ran the command.
    int status;
    // Standard output and error of the command, together.
    std::string output;
    // One entry per line of the call log, in the order they were written.
    std::vector<std::string> calls;
};

// Runs the probe in the root with a fresh call log.
Probed Probe(const ApplianceRoot &root, const std::string &args)
{
    // The built probe is copied in again each time, because every case uses a new root.
    fs::copy_file(DURABLE_PROBE, root.host("/bin/durable_probe"), fs::copy_options::overwrite_existing);
    // The log is emptied so that only this run's calls are read back.
    WriteFile(root.host("/.vemosim/calls"), "");
    // The parentheses make the redirection cover a whole compound command such as "cd ... &&
    // durable_probe ...".
    const int status = sim::RunProgram(root.path(), {"/bin/sh", "-c", "(" + args + ") > /tmp/.output 2>&1"});
    Probed p{status, ReadFile(root.host("/tmp/.output")), {}};
    std::istringstream in(ReadFile(root.host("/.vemosim/calls")));
    for (std::string line; std::getline(in, line);) p.calls.push_back(line);
    return p;
}

// Each line matches its pattern, in order, and there are no others.
::testing::AssertionResult CallsMatch(const std::vector<std::string> &calls, const std::vector<std::string> &patterns)
{
    // A count mismatch fails at once; otherwise the loop stops at the first line its pattern does
    // not match in full.
    bool ok = calls.size() == patterns.size();
    for (size_t i = 0; ok && i < calls.size(); ++i) ok = std::regex_match(calls[i], std::regex(patterns[i]));
    if (ok) return ::testing::AssertionSuccess();
    // On failure, both the logged calls and the expected patterns are listed so the difference can
    // be seen.
    auto failure = ::testing::AssertionFailure() << "calls:";
    for (const auto &c : calls) failure << "\n  " << c;
    failure << "\nexpected:";
    for (const auto &p : patterns) failure << "\n  " << p;
    return failure;
}

struct CallCase {
    const char *title;
    // For example, "fsync_fail./volume1/d=errno:5" makes fsync of that directory fail with errno
    // 5, as the expected log line shows.
    const char *settings;  // appended to the root's settings
    const char *command;
    const char *output;
    // Regexes matched against the log lines with CallsMatch, one for each call in order.
    std::vector<std::string> calls;  // patterns
    const char *file;                // checked afterwards: its content
    const char *content;
};

TEST(DurableCalls, TheDataIsSyncedBeforeTheRenameAndTheDirectoryAfterIt)
{
    // The same six-character suffix that TempFiles looks for, so the logged name of the temporary
    // file can be matched.
    const char *const kTemp = "\\.[A-Za-z0-9]{6}";
    // The temporary file of /volume1/d/f; its dot is left unescaped, so it matches any character.
    const std::string tmpOf = std::string("/volume1/d/f") + kTemp;
    const CallCase cases[] = {
        {"a durable write", "", "durable_probe write /volume1/d/f new", "ok\n",
         {"durable_probe: fsync file " + tmpOf + " = 0", "durable_probe: fsync dir /volume1/d = 0"}, "/volume1/d/f",
         "new"},
        {"a durable write by a relative name", "", "cd /volume1/d && durable_probe write f new", "ok\n",
         {"durable_probe: fsync file " + tmpOf + " = 0", "durable_probe: fsync dir /volume1/d = 0"}, "/volume1/d/f",
         "new"},
        {"the directory's sync fails after the rename: reported, the file replaced", "fsync_fail./volume1/d=errno:5\n",
         "durable_probe write /volume1/d/f new", "fail errno=5\n",
         {"durable_probe: fsync file " + tmpOf + " = 0", "durable_probe: fsync dir /volume1/d = -1 errno=5"},
         "/volume1/d/f", "new"},
        {"a file written by someone else", "", "durable_probe sync-file /volume1/d/f", "ok\n",
         {"durable_probe: fsync file /volume1/d/f = 0"}, "/volume1/d/f", "old"},
        {"a rename syncs the directory of the new name", "", "durable_probe rename /volume1/d/f /volume1/e/g",
         "done\n", {"durable_probe: fsync dir /volume1/e = 0"}, "/volume1/e/g", "old"},
        {"a rename that fails syncs nothing", "", "durable_probe rename /volume1/d/none /volume1/e/g",
         "not renamed errno=2\n", {}, "/volume1/d/f", "old"},
    };
    for (const CallCase &c : cases) {
        SCOPED_TRACE(c.title);
        const ApplianceRoot root;
        fs::create_directories(root.host("/volume1/d"));
        fs::create_directories(root.host("/volume1/e"));
        WriteFile(root.host("/volume1/d/f"), "old");
        // Only cases with settings touch the settings file; the others keep the root's defaults.
        if (*c.settings != '\0') {
            const std::string path = sim::SettingsPath(root.path());
            WriteFile(path, ReadFile(path) + c.settings);
        }
        const Probed p = Probe(root, c.command);
        // The probe exits 0 even in the failing cases; failure is read from its output instead.
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.output, c.output);
        EXPECT_TRUE(CallsMatch(p.calls, c.calls));
        EXPECT_EQ(ReadFile(root.host(c.file)), c.content);
        // Every case leaves /volume1/d with no temporary file, including the case whose directory
        // sync fails.
        EXPECT_THAT(TempFiles(root.host("/volume1/d")), ::testing::IsEmpty());
    }
}

// The settings rewrite: the new content is synced under its temporary name,
// renamed over the file, and the directory synced after the rename.
TEST(DurableCalls, ASettingsRewriteSyncsItsDirectoryAfterTheRename)
{
    const char *const kTemp = "\\.[A-Za-z0-9]{6}";
    const struct {
        const char *title;
        const char *command;
        const char *output;
        const char *content;
    } cases[] = {
        {"a key set", "durable_probe set /etc/t.conf b 3", "rc=1\n", "a=\"1\"\nb=\"3\"\n"},
        {"a key removed", "durable_probe remove /etc/t.conf a", "rc=1\n", "b=\"2\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const ApplianceRoot root;
        WriteFile(root.host("/etc/t.conf"), "a=\"1\"\nb=\"2\"\n");
        const Probed p = Probe(root, c.command);
        EXPECT_EQ(p.output, c.output);
        // Exactly two syncs are expected, the temporary copy of t.conf and then /etc; a sync of
        // t.conf itself or any other call would fail the match.
        EXPECT_TRUE(CallsMatch(p.calls, {std::string("durable_probe: fsync file /etc/t\\.conf") + kTemp + " = 0",
                                         "durable_probe: fsync dir /etc = 0"}));
        EXPECT_EQ(ReadFile(root.host("/etc/t.conf")), c.content);
    }
}

// A directory that cannot be synced after the rename does not undo the
// change: the caller learns that it happened (and the log says the rest).
TEST(DurableCalls, ASettingsRewriteWhoseDirectoryCannotBeSyncedStillSucceeds)
{
    const ApplianceRoot root;
    WriteFile(root.host("/etc/t.conf"), "a=\"1\"\n");
    const std::string settings = sim::SettingsPath(root.path());
    // Makes fsync of /etc fail with errno 5 after the rename has already replaced the file.
    WriteFile(settings, ReadFile(settings) + "fsync_fail./etc=errno:5\n");
    const Probed p = Probe(root, "durable_probe set /etc/t.conf a 2");
    EXPECT_EQ(p.output, "rc=1\n");
    // Checked first so that the index below stays in range.
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_EQ(p.calls[1], "durable_probe: fsync dir /etc = -1 errno=5");
    EXPECT_EQ(ReadFile(root.host("/etc/t.conf")), "a=\"2\"\n");
    EXPECT_THAT(TempFiles(root.host("/etc"), "t\\.conf"), ::testing::IsEmpty());
    // The failed directory sync shows up only in the appliance's messages, with the path, errno 5
    // and its text, while the caller still gets rc=1.
    EXPECT_THAT(root.messages(), ::testing::ContainsRegex("file_safe_rewrite:[0-9]+ /etc/t\\.conf replaced, but its "
                                                          "directory could not be synced: errno=5/Input/output error"));
}

}  // namespace
