// The marker that records a text file's version beyond the seconds of its
// modification time: its stored bytes (a fixed byte order, whatever the
// host), and which differences make a store need a rebuild. The account
// tests show the same on real text files changed behind the caches' backs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bdb_internal.h"
#include "bdb_test_support.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "temp_dir.h"

namespace {

using bdbtest::Int32Bytes;
using bdbtest::Set;
using bdbtest::Store;
using testsupport::TempDir;

const std::string kVersionKey = "#VEMO@SYNC@STAT";

struct stat Stat(time_t seconds, long nsec, ino_t inode, off_t size)
{
    struct stat st{};
    st.st_mtim.tv_sec = seconds;
    st.st_mtim.tv_nsec = nsec;
    st.st_ino = inode;
    st.st_size = size;
    return st;
}

TEST(BDbSyncVersion, StoredAsInodeSizeAndNanosecondsMostSignificantByteFirst)
{
    TempDir dir;
    const std::string path = dir.file("store");
    {
        Store s(path, O_RDWR | O_CREAT, 0);
        ASSERT_TRUE(s);
        struct stat st = Stat(1700000000, 0x1234567, 0x0102030405060708ULL, 0x1112131415161718LL);
        st.st_dev = 0x99;  // not recorded: devices are numbered afresh at boot
        ASSERT_EQ(slib::bdb::SyncVersionSet(s.get(), st), 0);
        ASSERT_EQ(s.close(), 0);
    }
    const std::vector<std::string> version = bdbtest::RunDump(path).values(kVersionKey);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0], std::string("\x01\x02\x03\x04\x05\x06\x07\x08"
                                      "\x11\x12\x13\x14\x15\x16\x17\x18"
                                      "\x01\x23\x45\x67",
                                      20));
    EXPECT_EQ(bdbtest::RunDump(path).values("#VEMO@SYNC@TIME"), std::vector<std::string>{Int32Bytes(1700000000)});
}

TEST(BDbSyncVersion, AnyRecordedDifferenceNeedsARebuild)
{
    const struct stat recorded = Stat(1700000000, 500, 77, 4096);
    struct Case {
        const char *what;
        struct stat now;
        int want;
    } cases[] = {
        {"the same file", recorded, 0},
        {"other seconds", Stat(1700000001, 500, 77, 4096), 1},
        {"other nanoseconds", Stat(1700000000, 501, 77, 4096), 1},
        {"another inode", Stat(1700000000, 500, 78, 4096), 1},
        {"another size", Stat(1700000000, 500, 77, 4097), 1},
    };
    TempDir dir;
    int i = 0;
    for (const Case &c : cases) {
        Store s(dir.file("c" + std::to_string(i++)), O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(slib::bdb::SyncVersionSet(s.get(), recorded), 0);
        EXPECT_EQ(slib::bdb::IsNeedToRebuildFor(s.get(), c.now), c.want) << c.what;
        // The seconds alone, as an older reader asks, still agree.
        EXPECT_EQ(VEMOBDbIsNeedToRebuild(s.get(), c.now.st_mtime), c.now.st_mtime == recorded.st_mtime ? 0 : 1)
            << c.what;
    }
}

TEST(BDbSyncVersion, WithoutTheMarkerTheSecondsDecide)
{
    const struct stat now = Stat(1700000000, 500, 77, 4096);
    struct Case {
        const char *what;
        std::string version;  // empty: no marker
        int32_t seconds;
        int want;
    } cases[] = {
        {"a store an older library wrote, same seconds", "", 1700000000, 0},
        {"a store an older library wrote, other seconds", "", 1699999999, 1},
        {"a marker of another length", std::string(19, '\0'), 1700000000, 1},
    };
    TempDir dir;
    int i = 0;
    for (const Case &c : cases) {
        Store s(dir.file("c" + std::to_string(i++)), O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(VEMOBDbConfSyncTimeSet(s.get(), c.seconds), 0);
        if (!c.version.empty()) {
            ASSERT_EQ(Set(s.get(), kVersionKey, c.version), 0);
        }
        EXPECT_EQ(slib::bdb::IsNeedToRebuildFor(s.get(), now), c.want) << c.what;
    }
}

}  // namespace
