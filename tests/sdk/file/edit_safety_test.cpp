// What every line and section editor keeps (owner, group, mode) and what it
// leaves after a failure: the old file, and no temporary file, whether the
// edit is a rewrite or an append in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "line_test_support.h"
#include "slib/err.h"
#include "slib/file.h"
#include "temp_dir.h"

namespace {

using linetest::FileDir;
using linetest::kUntouched;
using ::testing::IsEmpty;

// The file every editor works on, and what each one writes into it.
const std::string kOld = "[a]\na=1\n";

int AddSectionWith(const char *path, const char *text)
{
    auto hash = linetest::HashOf({{"k", text}});
    return ErrSLIBFileAddSection(path, "s", hash.get(), nullptr);
}

int SetSectionWith(const char *path, const char *text)
{
    auto hash = linetest::HashOf({{"k", text}});
    return ErrSLIBFileSetSection(path, "a", nullptr, hash.get(), nullptr);
}

struct Editor {
    const char *name;
    int (*run)(const char *path, const char *text);
    bool renames;  // goes through the safe rewrite; the others change the file in place
};

const Editor kEditors[] = {
    {"AddLine after a match", [](const char *p, const char *t) { return SLIBFileAddLine(p, "a", t, OP_INSERT_AFTER); },
     true},
    {"AddLine at the top", [](const char *p, const char *t) { return SLIBFileAddLine(p, nullptr, t, 0); }, true},
    {"AddLine at the end", [](const char *p, const char *t) { return SLIBFileAddLine(p, nullptr, t, OP_INSERT_AFTER); },
     false},
    {"SetLine", [](const char *p, const char *t) { return SLIBFileSetLine(p, "a=", t, 0); }, true},
    {"ReplaceSubStr", [](const char *p, const char *t) { return SLIBFileReplaceSubStr(p, "1", t); }, true},
    {"AddSection", AddSectionWith, false},
    {"SetSection", SetSectionWith, true},
};
constexpr size_t kEditorCount = std::size(kEditors);

TEST(FileEdits, KeepOwnerGroupAndMode)
{
    FileDir f;
    for (const Editor &e : kEditors) {
        for (const mode_t mode : {0600, 0640, 02755, 0444}) {
            SCOPED_TRACE(std::string(e.name) + " " + std::to_string(mode));
            f.Put(kOld);
            ASSERT_EQ(chown(f.c_path(), 1234, 5678), 0);
            ASSERT_EQ(chmod(f.c_path(), mode), 0);
            EXPECT_EQ(e.run(f.c_path(), "new"), 1);
            EXPECT_NE(f.Content(), kOld);
            struct stat st{};
            ASSERT_EQ(stat(f.c_path(), &st), 0);
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
            EXPECT_EQ(st.st_mode & 07777, mode);
        }
    }
}

struct Outcome {
    int rc;
    unsigned err;
};
constexpr Outcome kOpenFails{-1, SLIB_ERR_OPEN};
constexpr Outcome kDone{1, kUntouched};

struct Situation {
    const char *what;
    const char *(*prepare)(const FileDir &f);  // the path to edit; null when the set-up failed
    bool asNobody;
    Outcome outcomes[kEditorCount];  // in the order of kEditors
};

const Situation kSituations[] = {
    {"the path is a directory", [](const FileDir &f) { return f.dir().c_str(); }, false,
     {kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails}},
    {"its directory is missing", [](const FileDir &) { return "/nonexistent/dir/f.conf"; }, false,
     {kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails}},
    // A file that exists but cannot be read is never started over as a new one.
    {"the file cannot be read",
     [](const FileDir &f) { return chmod(f.c_path(), 0200) == 0 ? f.c_path() : nullptr; }, true,
     {kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails, kOpenFails}},
    // The adders open the file for writing, even where a rewrite could replace it.
    {"the file cannot be written",
     [](const FileDir &f) { return chmod(f.c_path(), 0444) == 0 ? f.c_path() : nullptr; }, true,
     {kOpenFails, kOpenFails, kOpenFails, kDone, kDone, kOpenFails, kDone}},
    // No temporary file can be made; an append needs none.
    {"the directory cannot be written",
     [](const FileDir &f) { return chown(f.dir().c_str(), 0, 0) == 0 ? f.c_path() : nullptr; }, true,
     {kOpenFails, kOpenFails, kDone, kOpenFails, kOpenFails, kDone, kOpenFails}},
};

TEST(FileEdits, FailuresLeaveTheOldFile)
{
    for (const Situation &s : kSituations) {
        for (size_t i = 0; i < kEditorCount; ++i) {
            SCOPED_TRACE(std::string(s.what) + ": " + kEditors[i].name);
            FileDir f;
            f.Put(kOld);
            // The nobody's file in the nobody's directory, open to everyone's reading.
            ASSERT_EQ(chown(f.dir().c_str(), linetest::kNobody, linetest::kNobody), 0);
            ASSERT_EQ(chmod(f.dir().c_str(), 0755), 0);
            ASSERT_EQ(chown(f.c_path(), linetest::kNobody, linetest::kNobody), 0);
            const char *path = s.prepare(f);
            ASSERT_NE(path, nullptr);
            const auto run = [&] {
                SLIBErrSetCode(kUntouched);
                return kEditors[i].run(path, "new");
            };
            const filetest::CallResult r =
                s.asNobody ? linetest::AsNobody(run) : filetest::CallResult{run(), SLIBErrGet()};
            EXPECT_EQ(r.rc, s.outcomes[i].rc);
            EXPECT_EQ(r.err, s.outcomes[i].err);
            if (r.rc < 0) {
                EXPECT_EQ(f.Content(), kOld);
            }
            EXPECT_THAT(f.Leftovers(), IsEmpty());
            const std::filesystem::path dir(f.dir());
            EXPECT_THAT(filetest::TempFilesOf(dir.parent_path(), dir.filename()), IsEmpty());
        }
    }
}

// A file system of the appliance's own that fills up during the edit: a
// rewrite fails before its rename, an append is cut back to the old end.
TEST(FileEdits, FullFileSystem)
{
    testsupport::ApplianceRoot root;
    ASSERT_EQ(mkdir(root.host("/mnt").c_str(), 0755), 0);
    for (const Editor &e : kEditors) {
        SCOPED_TRACE(e.name);
        const auto r = filetest::CallIn(root, [&] {
            if (mount("tmpfs", "/mnt", "tmpfs", 0, "size=64k") != 0) return -100;
            std::string old = kOld;
            while (old.size() < 40000) old += "line " + std::to_string(old.size()) + " xxxxxxxxxxxxxxxxxxxx\n";
            testsupport::WriteFile("/mnt/f.conf", old);
            const std::string big(30000, 'n');  // more than the room left
            SLIBErrSetCode(0);
            const int rc = e.run("/mnt/f.conf", big.c_str());
            const unsigned err = SLIBErrGet();
            const bool intact = testsupport::ReadFile("/mnt/f.conf") == old;
            const bool clean = filetest::TempFilesOf("/mnt", "f.conf").empty();
            umount("/mnt");
            SLIBErrSetCode(err);
            return rc == -1 && intact && clean ? 0 : -1;
        });
        EXPECT_EQ(r.rc, 0) << "fails, keeps the old file and leaves no temporary file";
        EXPECT_EQ(r.err, SLIB_ERR_WRITE);
    }
}

TEST(FileEdits, RenameRefused)
{
    // A file bound onto itself is a mount point (in the appliance's private
    // mount namespace): the rename over it fails (EBUSY) after the temporary
    // file is complete.
    testsupport::ApplianceRoot root;
    ASSERT_EQ(mkdir(root.host("/tmp/r").c_str(), 0755), 0);
    for (const Editor &e : kEditors) {
        if (!e.renames) continue;
        SCOPED_TRACE(e.name);
        testsupport::WriteFile(root.host("/tmp/r/f.conf"), kOld);
        const auto r = filetest::CallIn(root, [&] {
            if (mount("/tmp/r/f.conf", "/tmp/r/f.conf", nullptr, MS_BIND, nullptr) != 0) return -100;
            const int rc = e.run("/tmp/r/f.conf", "new");
            const unsigned err = SLIBErrGet();
            const bool clean = filetest::TempFilesOf("/tmp/r", "f.conf").empty();
            umount("/tmp/r/f.conf");
            SLIBErrSetCode(err);
            return rc == -1 && clean ? 0 : -1;
        });
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.err, SLIB_ERR_RENAME);
        EXPECT_EQ(testsupport::ReadFile(root.host("/tmp/r/f.conf")), kOld);
    }
}

TEST(FileLineAndSectionReads, ReadErrorIsAFailureNotAnAbsence)
{
    // Reading the process's own memory file from its start fails (EIO)
    // after a successful open: every operation reports the failure instead
    // of "no such line" or a short section, and nothing is written.
    testsupport::ApplianceRoot root;
    struct Case {
        const char *what;
        int (*call)(const char *path);
    } const cases[] = {
        {"GetLine",
         [](const char *p) {
             char buf[16];
             return SLIBFileGetLine(p, "x", buf, sizeof buf, 0);
         }},
        {"GetSection",
         [](const char *p) {
             PSLIBSZHASH hash = SLIBSzHashAlloc(0);
             const int rc = SLIBFileGetSection(p, "a", &hash);
             SLIBSzHashFree(hash);
             return rc;
         }},
        {"AddLine", [](const char *p) { return SLIBFileAddLine(p, "x", "new", 0); }},
        {"SetLine", [](const char *p) { return SLIBFileSetLine(p, "x", "new", 0); }},
        {"AddSection", [](const char *p) { return AddSectionWith(p, "new"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = filetest::CallIn(root, [&] {
            SLIBErrSetCode(0);
            return c.call("/proc/self/mem");
        });
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, SLIB_ERR_READ);
    }
}

}  // namespace
