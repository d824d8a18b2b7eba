// The store's markers: their exact keys and values in the file, the rebuild
// check against the text file's time (missing, damaged and unreadable
// markers included), the deprecation flag, and the domain expiry.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "bdb_internal.h"
#include "bdb_test_support.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using bdbtest::Buf;
using bdbtest::DumpValues;
using bdbtest::Int32Bytes;
using bdbtest::RunDump;
using bdbtest::Set;
using bdbtest::Store;
using testsupport::TempDir;
using ::testing::ElementsAre;

// The three keys as other programs read them: the deprecation marker with
// its NUL, the two times without.
TEST(BDbMarker, KeysAndValuesAsStored)
{
    TempDir dir;
    const std::string path = dir.file("users");
    {
        Store s(path, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(VEMOBDbConfSyncTimeSet(s.get(), 1234567890), 0);
        ASSERT_EQ(VEMOBDbDeprecatedSet(s.get(), 0), 0);
        ASSERT_EQ(slib::bdb::DomainExpireTimeSetAt(s.get(), 1700000000), 0);
        ASSERT_EQ(s.close(), 0);
    }
    const auto d = RunDump(path);
    ASSERT_EQ(d.exitStatus, 0);
    EXPECT_THAT(d.records,
                ElementsAre(std::make_pair(std::string("#VEMO@DEPRECATED\0", 17), Int32Bytes(0)),
                            std::make_pair(std::string("#VEMO@EXPIRE@TIME"), Int32Bytes(1700000000)),
                            std::make_pair(std::string("#VEMO@SYNC@TIME"), Int32Bytes(1234567890))));

    Store s(path, O_RDWR, 1);
    ASSERT_TRUE(s);
    Buf b;
    ASSERT_EQ(VEMOBDbConfSyncTimeGet(s.get(), &b.p, &b.cb), 0);
    EXPECT_EQ(b.str(), Int32Bytes(1234567890));
    ASSERT_EQ(VEMOBDbDomainExpireTimeGet(s.get(), &b.p, &b.cb), 0);
    EXPECT_EQ(b.str(), Int32Bytes(1700000000));
    EXPECT_EQ(VEMOBDbDeprecatedGet(s.get()), 0);
    ASSERT_EQ(VEMOBDbDeprecatedSet(s.get(), 1), 0);
    EXPECT_EQ(VEMOBDbDeprecatedGet(s.get()), 1);
}

TEST(BDbMarker, DeprecatedCannotBeReadWhenMissingOrMalformed)
{
    TempDir dir;
    Store s(dir.file("s"), O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbDeprecatedGet(s.get()), -1);
    EXPECT_EQ(SLIBErrGet(), 0x2000u);
    ASSERT_EQ(Set(s.get(), std::string("#VEMO@DEPRECATED\0", 17), "1"), 0);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbDeprecatedGet(s.get()), -1);
    EXPECT_EQ(SLIBErrGet(), 0x4000u);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbDeprecatedGet(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// A cache whose sync time is missing or unusable must be built again: an
// answer of "cannot tell" would be given again on every later check.
TEST(BDbMarker, RebuildWhenTheSyncTimeDiffersOrIsUnusable)
{
    TempDir dir;
    struct Case {
        const char *what;
        std::string key;    // what is stored before the check; empty: nothing
        std::string value;
        time_t mtime;
        int want;
    } cases[] = {
        {"equal", "#VEMO@SYNC@TIME", Int32Bytes(1000), 1000, 0},
        {"older text file", "#VEMO@SYNC@TIME", Int32Bytes(1000), 999, 1},
        {"newer text file", "#VEMO@SYNC@TIME", Int32Bytes(1000), 1001, 1},
        {"no marker", "", "", 1000, 1},
        {"marker stored with a NUL is another key", std::string("#VEMO@SYNC@TIME\0", 16), Int32Bytes(1000), 1000, 1},
        {"value not 4 bytes", "#VEMO@SYNC@TIME", "1000", 1000, 1},
        {"compared on 32 bits", "#VEMO@SYNC@TIME", Int32Bytes(5), static_cast<time_t>(0x100000005LL), 0},
    };
    int i = 0;
    for (const auto &c : cases) {
        Store s(dir.file("c" + std::to_string(i++)), O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        if (!c.key.empty()) {
            ASSERT_EQ(Set(s.get(), c.key, c.value), 0);
        }
        EXPECT_EQ(VEMOBDbIsNeedToRebuild(s.get(), c.mtime), c.want) << c.what;
    }
    Store s(dir.file("set"), O_RDWR | O_CREAT, 1);
    ASSERT_TRUE(s);
    ASSERT_EQ(VEMOBDbConfSyncTimeSet(s.get(), static_cast<time_t>(0x100000005LL)), 0);
    EXPECT_EQ(VEMOBDbIsNeedToRebuild(s.get(), 5), 0);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbIsNeedToRebuild(nullptr, 5), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// A file whose pages are damaged opens, but its reads fail for good: the
// cache must be built again rather than asked forever.
TEST(BDbMarker, DamagedStoreNeedsRebuild)
{
    TempDir dir;
    const std::string path = dir.file("users");
    {
        Store s(path, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(VEMOBDbConfSyncTimeSet(s.get(), 1000), 0);
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(Set(s.get(), "USER" + std::to_string(i), std::string(100, 'u')), 0);
        }
        ASSERT_EQ(s.close(), 0);
    }
    // Zero the page after the file's first (its metadata page).
    const size_t page = std::stoul(RunDump(path).header.at("db_pagesize"));
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_GE(bytes.size(), 3 * page);
    testsupport::WriteFile(path, bytes.substr(0, page) + std::string(page, '\0') + bytes.substr(2 * page));

    // In a child: the B-tree library gives up on such a file ("run
    // recovery") and keeps the memory of the handle even after its close.
    const auto r = testsupport::CaptureSyslog([&] {
        PVEMOBDB h = VEMOBDbOpen(path.c_str(), O_RDWR, 1);
        if (h == nullptr) return 1;  // the damage is in the pages, not the metadata
        SLIBErrSetCode(0);
        const int rc = VEMOBDbIsNeedToRebuild(h, 1000);
        std::printf("%d 0x%04X\n", rc, SLIBErrGet());
        VEMOBDbClose(h);
        return 0;
    });
    ASSERT_TRUE(r.ran);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stdoutText, "1 0xB200\n");
    std::string log;
    for (const auto &m : r.messages) log += m.text + "\n";
    EXPECT_THAT(log, ::testing::ContainsRegex("bdb_get:[0-9]+ errno=[0-9]+/[^\n]*, db->get failed\\."));
}

TEST(BDbMarker, DomainExpiresAfterThreeHundredSeconds)
{
    TempDir dir;
    Store s(dir.file("s"), O_RDWR | O_CREAT, 1);
    ASSERT_TRUE(s);
    SLIBErrSetCode(0);
    EXPECT_EQ(slib::bdb::DomainIsNeedToRebuildAt(s.get(), 5000), 1) << "no marker yet";
    EXPECT_EQ(VEMOBDbDomainIsNeedToRebuild(s.get()), 1) << "no marker yet";

    const time_t stored = 1700000000;
    ASSERT_EQ(slib::bdb::DomainExpireTimeSetAt(s.get(), stored), 0);
    struct Case {
        time_t now;
        int want;
    } cases[] = {
        {stored, 0}, {stored + 1, 0}, {stored + 300, 0}, {stored + 301, 1},
        {stored + 100000, 1}, {stored - 1, 1},  // the clock went back
    };
    for (const auto &c : cases) {
        EXPECT_EQ(slib::bdb::DomainIsNeedToRebuildAt(s.get(), c.now), c.want) << c.now - stored;
    }

    // The age is taken on 32 bits, across the sign boundary too.
    ASSERT_EQ(slib::bdb::DomainExpireTimeSetAt(s.get(), INT32_MAX - 10), 0);
    EXPECT_EQ(slib::bdb::DomainIsNeedToRebuildAt(s.get(), static_cast<time_t>(INT32_MAX) + 100), 0);
    EXPECT_EQ(slib::bdb::DomainIsNeedToRebuildAt(s.get(), static_cast<time_t>(INT32_MAX) + 300), 1);

    ASSERT_EQ(Set(s.get(), "#VEMO@EXPIRE@TIME", "12"), 0);
    EXPECT_EQ(slib::bdb::DomainIsNeedToRebuildAt(s.get(), stored), 1) << "malformed";

    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbDomainIsNeedToRebuild(nullptr), 0);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

TEST(BDbMarker, DomainExpireTimeSetStoresTheCurrentTime)
{
    TempDir dir;
    Store s(dir.file("s"), O_RDWR | O_CREAT, 1);
    ASSERT_TRUE(s);
    const time_t before = time(nullptr);
    ASSERT_EQ(VEMOBDbDomainExpireTimeSet(s.get()), 0);
    const time_t after = time(nullptr);
    Buf b;
    ASSERT_EQ(VEMOBDbDomainExpireTimeGet(s.get(), &b.p, &b.cb), 0);
    ASSERT_EQ(b.cb, 4u);
    int32_t stored = 0;
    std::memcpy(&stored, b.p, 4);
    EXPECT_GE(stored, static_cast<int32_t>(before));
    EXPECT_LE(stored, static_cast<int32_t>(after));
    // Stored again, it is still one record.
    ASSERT_EQ(VEMOBDbDomainExpireTimeSet(s.get()), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(DumpValues(RunDump(dir.file("s")), "#VEMO@EXPIRE@TIME").size(), 1u);
}

}  // namespace
