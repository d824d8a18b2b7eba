// Opening and closing stores: create or not, the files' mode whatever the
// umask, the duplicate-keys flag as the file records it, the files the
// B-tree library refuses, symbolic links, the errno-to-code translation of
// real failures, and a close that cannot write its pages.
#include <db_185.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "bdb_internal.h"
#include "bdb_test_support.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using bdbtest::Dump;
using bdbtest::ModeOf;
using bdbtest::RunDump;
using bdbtest::Store;
using testsupport::TempDir;
using ::testing::ContainsRegex;

// A store with one record, closed, its mode narrowed to 0600.
std::string MakeStore(const TempDir &dir, const std::string &name)
{
    const std::string path = dir.file(name);
    Store s(path, O_RDWR | O_CREAT, 0);
    EXPECT_TRUE(s);
    EXPECT_EQ(bdbtest::Set(s.get(), "KEY", "value"), 0);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return path;
}

// The library's log lines a child produced, one a line.
std::string LogText(const testsupport::CaptureResult &r)
{
    std::string text;
    for (const auto &m : r.messages) text += m.text + "\n";
    return text;
}

TEST(BDbOpen, CreatesOnlyWithTheCreateFlag)
{
    TempDir dir;
    const std::string path = dir.file("users");
    {
        SLIBErrSetCode(0);
        Store s(path, O_RDWR, 0);
        EXPECT_FALSE(s);
        EXPECT_EQ(SLIBErrGet(), 0x0700u);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
    Store s(path, O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cursorType, VEMO_BDB_CURSOR_NEXT);
    ASSERT_EQ(s.close(), 0);
    const Dump d = RunDump(path);
    EXPECT_EQ(d.exitStatus, 0);
    EXPECT_EQ(d.header.at("type"), "btree");
    EXPECT_TRUE(d.records.empty());
}

TEST(BDbOpen, FileIsReadableAndWritableByAllWhateverTheUmask)
{
    if (geteuid() != 0) GTEST_SKIP() << "the mode is widened by root only";
    TempDir dir;
    bdbtest::Umask mask(077);
    const std::string created = dir.file("created");
    {
        Store s(created, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
    }
    EXPECT_EQ(ModeOf(created), 0666u);

    // A file some process left narrower is opened up again.
    const std::string narrowed = MakeStore(dir, "narrowed");
    ASSERT_EQ(ModeOf(narrowed), 0600u);
    {
        Store s(narrowed, O_RDWR, 0);
        ASSERT_TRUE(s);
    }
    EXPECT_EQ(ModeOf(narrowed), 0666u);
}

TEST(BDbOpen, DuplicateFlagIsRecordedInTheFile)
{
    TempDir dir;
    struct Case {
        int allowDup;
        bool duplicates;
    } cases[] = {{1, true}, {0, false}, {2, false}};
    for (const auto &c : cases) {
        const std::string path = dir.file("dup" + std::to_string(c.allowDup));
        {
            Store s(path, O_RDWR | O_CREAT, c.allowDup);
            ASSERT_TRUE(s);
        }
        const Dump d = RunDump(path);
        ASSERT_EQ(d.exitStatus, 0);
        EXPECT_EQ(d.header.count("duplicates") ? d.header.at("duplicates") : "0", c.duplicates ? "1" : "0")
            << c.allowDup;
    }
}

// Whatever the library cannot read as a B-tree is one code, the one that
// tells the caller to build the file again, and the file is left as it was
// even when the caller asked for create.
TEST(BDbOpen, FilesTheLibraryRefusesGiveDbInvalid)
{
    TempDir dir;
    const std::string store = MakeStore(dir, "store");
    const std::string whole = testsupport::ReadFile(store);
    ASSERT_GT(whole.size(), 100u);
    {
        DB *hash = dbopen(dir.file("hash").c_str(), O_RDWR | O_CREAT, 0666, DB_HASH, nullptr);
        ASSERT_NE(hash, nullptr);
        ASSERT_EQ(hash->close(hash), 0);
    }
    testsupport::WriteFile(dir.file("text"), "root:x:0:0:root:/root:/bin/sh\n");
    testsupport::WriteFile(dir.file("empty"), "");
    testsupport::WriteFile(dir.file("truncated"), whole.substr(0, 100));

    struct Case {
        const char *name;
        int flags;
    } cases[] = {
        {"text", O_RDWR},      {"text", O_RDWR | O_CREAT}, {"empty", O_RDWR},
        {"truncated", O_RDWR}, {"hash", O_RDWR},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file(c.name);
        const std::string before = testsupport::ReadFile(path);
        SLIBErrSetCode(0);
        Store s(path, c.flags, 0);
        EXPECT_FALSE(s) << c.name;
        EXPECT_EQ(SLIBErrGet(), 0xB100u) << c.name;
        EXPECT_EQ(testsupport::ReadFile(path), before) << c.name;
    }
}

TEST(BDbOpen, EmptyFileOpenedWithCreateBecomesAStore)
{
    TempDir dir;
    const std::string path = dir.file("empty");
    testsupport::WriteFile(path, "");
    Store s(path, O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(bdbtest::Set(s.get(), "A", "1"), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(RunDump(path).records.size(), 1u);
}

TEST(BDbOpen, RejectsMissingPath)
{
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOBDbOpen(path, O_RDWR | O_CREAT, 0), nullptr);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
}

// The library would follow a link; a link in /tmp can point anywhere, and
// root would then widen the mode of whatever it names.
TEST(BDbOpen, SymbolicLinkIsRefused)
{
    TempDir dir;
    const std::string target = MakeStore(dir, "target");
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string dangling = dir.file("dangling");
    const std::string nowhere = dir.file("nowhere");
    ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);

    const auto r = testsupport::CaptureSyslog([&] {
        PVEMOBDB a = VEMOBDbOpen(link.c_str(), O_RDWR, 0);
        const unsigned int codeA = SLIBErrGet();
        PVEMOBDB b = VEMOBDbOpen(dangling.c_str(), O_RDWR | O_CREAT, 0);
        const unsigned int codeB = SLIBErrGet();
        std::printf("%d 0x%04X %d 0x%04X\n", a != nullptr, codeA, b != nullptr, codeB);
        return 0;
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.stdoutText, "0 0x0900 0 0x0900\n");
    EXPECT_THAT(LogText(r), ContainsRegex("^bdb_open:[0-9]+ errno=40/Too many levels of symbolic links, dbopen failed\\."));
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
}

// Each errno of a refused open, produced for real.
TEST(BDbOpen, ErrnoOfARefusedOpenPicksTheCode)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string store = MakeStore(dir, "store");  // root's, 0600
    const std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);

    const auto r = testsupport::CaptureSyslog([&] {
        auto attempt = [](const std::string &path, int flags) {
            SLIBErrSetCode(0);
            PVEMOBDB h = VEMOBDbOpen(path.c_str(), flags, 0);
            std::printf("%s 0x%04X\n", h != nullptr ? "opened" : "refused", SLIBErrGet());
        };
        attempt(dir.file("missing"), O_RDWR);  // ENOENT
        attempt(dir.file("adir"), O_RDWR);     // EISDIR: no code of its own
        // A file system too small for the first pages of a new file.
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") != 0) return 1;
        attempt(small + "/full", O_RDWR | O_CREAT);  // ENOSPC
        // A process that may not open root's file.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 2;
        attempt(store, O_RDWR);  // EACCES
        return 0;
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stdoutText, "refused 0x0700\nrefused 0x0900\nrefused 0x2900\nrefused 0x0300\n");
    // Only the errno without a code of its own is logged.
    EXPECT_THAT(LogText(r), ContainsRegex("^bdb_open:[0-9]+ errno=21/Is a directory, dbopen failed\\.\n$"));
}

TEST(BDbErrno, EachOperationKindHasItsCodes)
{
    using namespace slib::bdb;
    struct Case {
        const char *what;
        unsigned int got;
        unsigned int want;
    } cases[] = {
        {"open EINVAL", OpenErrorCode(EINVAL), 0xB100},
        {"open EACCES", OpenErrorCode(EACCES), 0x0300},
        {"open ENOSPC", OpenErrorCode(ENOSPC), 0x2900},
        {"open ENOENT", OpenErrorCode(ENOENT), 0x0700},
        {"open ELOOP", OpenErrorCode(ELOOP), 0},
        {"read EIO", ReadErrorCode(EIO), 0x6C00},
        {"read EINTR", ReadErrorCode(EINTR), 0xAA00},
        {"read ENOSPC", ReadErrorCode(ENOSPC), 0xB200},
        {"read 0", ReadErrorCode(0), 0xB200},
        {"put EINTR", WriteErrorCode(EINTR, SLIB_ERR_DB_WRITE), 0xAA00},
        {"put EIO", WriteErrorCode(EIO, SLIB_ERR_DB_WRITE), 0x6C00},
        {"put ENOSPC", WriteErrorCode(ENOSPC, SLIB_ERR_DB_WRITE), 0x2900},
        {"put EACCES", WriteErrorCode(EACCES, SLIB_ERR_DB_WRITE), 0xB300},
        {"del EACCES", WriteErrorCode(EACCES, SLIB_ERR_DB_DELETE), 0xB400},
        {"del 0", WriteErrorCode(0, SLIB_ERR_DB_DELETE), 0xB400},
        {"close EROFS", CloseErrorCode(EROFS), 0x8400},
        {"close ENOSPC", CloseErrorCode(ENOSPC), 0x2900},
        {"close EIO", CloseErrorCode(EIO), 0x6C00},
        {"close EBADF", CloseErrorCode(EBADF), 0xB300},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

TEST(BDbClose, ClosesAndRejectsNull)
{
    TempDir dir;
    Store s(dir.file("s"), O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.close(), 0);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbClose(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// The records stored since the open live in the library's cache until the
// close writes them: a close that cannot is a lost update, and says so.
TEST(BDbClose, CloseThatCannotWriteItsPagesFails)
{
    TempDir dir;
    const std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    const auto r = testsupport::CaptureSyslog([&] {
        // Room for the new file's first pages, not for the records.
        if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) return 1;
        PVEMOBDB h = VEMOBDbOpen((small + "/users").c_str(), O_RDWR | O_CREAT, 0);
        if (h == nullptr) return 2;
        const std::string value(200, 'v');
        for (int i = 0; i < 300; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "USER%04d", i);
            if (VEMOBDbSet(h, key, static_cast<unsigned int>(std::strlen(key) + 1), value.data(),
                           static_cast<unsigned int>(value.size())) != 0) {
                return 3;
            }
        }
        SLIBErrSetCode(0);
        const int rc = VEMOBDbClose(h);
        std::printf("%d 0x%04X\n", rc, SLIBErrGet());
        return 0;
    });
    ASSERT_TRUE(r.ran);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stdoutText, "-1 0x2900\n");
    EXPECT_THAT(LogText(r), ContainsRegex("bdb_close:[0-9]+ errno=28/No space left on device, db->close failed\\."));
}

}  // namespace
