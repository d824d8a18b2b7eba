// Records: store, fetch and delete by key in plain and duplicate-keys files,
// key lengths with and without the NUL, markers kept once, the grow-only
// out-buffers, argument checks, and writes a read-only handle refuses. The
// files are read back by db5.3_dump.
#include <db_185.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bdb_test_support.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using bdbtest::Buf;
using bdbtest::DumpValues;
using bdbtest::Get;
using bdbtest::RunDump;
using bdbtest::Set;
using bdbtest::Store;
using testsupport::TempDir;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;

// Six bytes, the name and its NUL as the databases store names; the explicit length keeps the NUL,
// which building from a plain C string would drop.
const std::string kAlice("ALICE\0", 6);

TEST(BDbRecord, StoreFetchReplaceDelete)
{
    TempDir dir;
    const std::string path = dir.file("users");
    {
        Store s(path, O_RDWR | O_CREAT, 0);
        ASSERT_TRUE(s);
        // A missing key makes the get fail with the not-found code 0x2000, which Get returns as
        // text in place of a value.
        EXPECT_EQ(Get(s.get(), kAlice), "<code 0x2000>");
        ASSERT_EQ(Set(s.get(), kAlice, "alice:1000"), 0);
        EXPECT_EQ(Get(s.get(), kAlice), "alice:1000");
        ASSERT_EQ(Set(s.get(), kAlice, "alice:1001"), 0);  // a plain file keeps one record a key
        EXPECT_EQ(Get(s.get(), kAlice), "alice:1001");
        ASSERT_EQ(Set(s.get(), "BOB", "bob"), 0);
        ASSERT_EQ(s.close(), 0);
    }
    // One ALICE record with the later value shows the second Set replaced the first instead of
    // adding to it.
    EXPECT_THAT(RunDump(path).records,
                ElementsAre(std::make_pair(kAlice, std::string("alice:1001")), std::make_pair(std::string("BOB"), std::string("bob"))));

    Store s(path, O_RDWR, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(Get(s.get(), kAlice), "alice:1001");  // survived the close
    SLIBErrSetCode(0);
    // The length 6 takes in the NUL; 5 would name a different key, as the next test shows.
    EXPECT_EQ(VEMOBDbDelete(s.get(), kAlice.data(), 6), 0);
    EXPECT_EQ(Get(s.get(), kAlice), "<code 0x2000>");
    SLIBErrSetCode(0);
    // Deleting a key that is already gone returns -1 with the same not-found code 0x2000 that a
    // failed get gives.
    EXPECT_EQ(VEMOBDbDelete(s.get(), kAlice.data(), 6), -1);
    EXPECT_EQ(SLIBErrGet(), 0x2000u);
}

// The length is part of the key: the databases store names with their NUL,
// and a lookup without it finds nothing.
TEST(BDbRecord, KeyLengthIsPartOfTheKey)
{
    TempDir dir;
    const std::string path = dir.file("s");
    {
        Store s(path, O_RDWR | O_CREAT, 0);
        ASSERT_TRUE(s);
        ASSERT_EQ(Set(s.get(), std::string("ABC\0", 4), "with"), 0);
        // The stored key is four bytes with its NUL, so a three-byte lookup of the same letters
        // misses.
        EXPECT_EQ(Get(s.get(), "ABC"), "<code 0x2000>");
        // The three-byte key is a separate key, so this adds a second record and the four-byte one
        // keeps its value.
        ASSERT_EQ(Set(s.get(), "ABC", "without"), 0);
        EXPECT_EQ(Get(s.get(), std::string("ABC\0", 4)), "with");
        EXPECT_EQ(Get(s.get(), "ABC"), "without");
    }
    const auto d = RunDump(path);
    // The dump holds both keys, each with one value.
    EXPECT_THAT(DumpValues(d, "ABC"), ElementsAre("without"));
    EXPECT_THAT(DumpValues(d, std::string("ABC\0", 4)), ElementsAre("with"));
}

TEST(BDbRecord, DuplicateKeysFileKeepsEveryDataRecordAndOneMarker)
{
    TempDir dir;
    const std::string path = dir.file("groups");
    // The marker key is 13 bytes with its NUL.
    const std::string uid("#CURRENT_UID\0", 13);
    {
        Store s(path, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(Set(s.get(), kAlice, "first"), 0);
        ASSERT_EQ(Set(s.get(), kAlice, "second"), 0);
        // With two records under one key, the get returns the one stored first.
        EXPECT_EQ(Get(s.get(), kAlice), "first");
        // Each round sets the sync time to t and then the UID marker to t+1, so each marker is
        // written twice.
        for (int32_t t : {100, 200}) {
            ASSERT_EQ(VEMOBDbConfSyncTimeSet(s.get(), t), 0);
            ASSERT_EQ(Set(s.get(), uid, bdbtest::Int32Bytes(t + 1)), 0);
        }
        ASSERT_EQ(s.close(), 0);
    }
    auto d = RunDump(path);
    ASSERT_EQ(d.exitStatus, 0);
    EXPECT_EQ(d.header["duplicates"], "1");
    EXPECT_THAT(DumpValues(d, kAlice), ElementsAre("first", "second"));
    // Only the second round's values remain, so a marker is kept once even in a duplicate-keys
    // file.
    EXPECT_THAT(DumpValues(d, "#VEMO@SYNC@TIME"), ElementsAre(bdbtest::Int32Bytes(200)));
    EXPECT_THAT(DumpValues(d, uid), ElementsAre(bdbtest::Int32Bytes(201)));

    {
        Store s(path, O_RDWR, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(VEMOBDbDelete(s.get(), kAlice.data(), 6), 0);  // every record under the key
        ASSERT_EQ(s.close(), 0);
    }
    d = RunDump(path);
    EXPECT_TRUE(DumpValues(d, kAlice).empty());
    // Only the two markers are left once ALICE's records are gone.
    EXPECT_EQ(d.records.size(), 2u);
}

TEST(BDbRecord, OutBufferGrowsAndItsLengthIsTheBytesCopied)
{
    TempDir dir;
    const std::string path = dir.file("s");
    {
        // A record with an empty value, as another program may leave one.
        DB *db = dbopen(path.c_str(), O_RDWR | O_CREAT, 0666, DB_BTREE, nullptr);
        ASSERT_NE(db, nullptr);
        // The key is five bytes with no NUL, matching the five-byte lookups below.
        DBT key{const_cast<char *>("EMPTY"), 5};
        DBT value{const_cast<char *>(""), 0};
        ASSERT_EQ(db->put(db, &key, &value, 0), 0);
        ASSERT_EQ(db->close(db), 0);
    }
    Store s(path, O_RDWR, 0);
    ASSERT_TRUE(s);
    const std::string longer(1000, 'L');
    ASSERT_EQ(Set(s.get(), "LONG", longer), 0);
    ASSERT_EQ(Set(s.get(), "SHORT", "s"), 0);

    // The buffer starts as a 2-byte malloc block with cb 2.
    Buf b("xy");  // a caller's heap buffer of 2 bytes
    // 1000 bytes do not fit in 2, so the get grows the buffer and sets cb to 1000.
    ASSERT_EQ(VEMOBDbGet(s.get(), "LONG", 4, &b.p, &b.cb), 0);
    EXPECT_EQ(b.str(), longer);
    // The value fits in the grown buffer; cb becomes 1, the bytes copied, not the buffer's size.
    ASSERT_EQ(VEMOBDbGet(s.get(), "SHORT", 5, &b.p, &b.cb), 0);
    EXPECT_EQ(b.str(), "s");
    ASSERT_EQ(VEMOBDbGet(s.get(), "EMPTY", 5, &b.p, &b.cb), 0);
    // An empty stored value leaves cb at 0 and still counts as success.
    EXPECT_EQ(b.cb, 0u);
    // The buffer is still held with length 0, which alone would not tell its
    // size: the next read must still work.
    ASSERT_EQ(VEMOBDbGet(s.get(), "LONG", 4, &b.p, &b.cb), 0);
    EXPECT_EQ(b.str(), longer);
}

TEST(BDbRecord, RejectsMissingArguments)
{
    TempDir dir;
    Store s(dir.file("s"), O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    PVEMOBDB h = s.get();
    Buf b;
    struct Case {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"set no handle", [&] { return VEMOBDbSet(nullptr, "K", 1, "v", 1); }},
        {"set no key", [&] { return VEMOBDbSet(h, nullptr, 1, "v", 1); }},
        {"set empty key", [&] { return VEMOBDbSet(h, "K", 0, "v", 1); }},
        {"set no value", [&] { return VEMOBDbSet(h, "K", 1, nullptr, 1); }},
        {"set empty value", [&] { return VEMOBDbSet(h, "K", 1, "v", 0); }},
        {"get no handle", [&] { return VEMOBDbGet(nullptr, "K", 1, &b.p, &b.cb); }},
        {"get no key", [&] { return VEMOBDbGet(h, nullptr, 1, &b.p, &b.cb); }},
        {"get empty key", [&] { return VEMOBDbGet(h, "K", 0, &b.p, &b.cb); }},
        {"get no buffer", [&] { return VEMOBDbGet(h, "K", 1, nullptr, &b.cb); }},
        {"get no length", [&] { return VEMOBDbGet(h, "K", 1, &b.p, nullptr); }},
        {"delete no handle", [&] { return VEMOBDbDelete(nullptr, "K", 1); }},
        {"delete no key", [&] { return VEMOBDbDelete(h, nullptr, 1); }},
        {"delete empty key", [&] { return VEMOBDbDelete(h, "K", 0); }},
    };
    // The code is cleared before each call, so 0x0D00 afterwards shows that the call itself
    // flagged the bad argument; a value of length 0 is refused even though a stored empty value
    // can be read.
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(SLIBErrGet(), 0x0D00u) << c.what;
    }
    // Not one of the rejected sets stored the key.
    EXPECT_EQ(Get(h, "K"), "<code 0x2000>");  // nothing was stored
}

// A handle opened read-only refuses every write. The delete that clears a
// marker before it is stored fails too, and says which code.
TEST(BDbRecord, WritesThroughAReadOnlyHandleFailWithTheirCodes)
{
    TempDir dir;
    const std::string path = dir.file("s");
    {
        // No explicit close: the Store destructor closes the file when the scope ends.
        Store s(path, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(Set(s.get(), "DATA", "d"), 0);
        ASSERT_EQ(VEMOBDbConfSyncTimeSet(s.get(), 7), 0);
    }
    // Snapshot of the bytes, compared at the end to show the refused writes left the file as it
    // was.
    const std::string before = testsupport::ReadFile(path);
    // The lambda runs in a child whose stdout and syslog lines are captured, and its return value
    // becomes r.exitCode.
    const auto r = testsupport::CaptureSyslog([&] {
        PVEMOBDB h = VEMOBDbOpen(path.c_str(), O_RDONLY, 1);
        if (h == nullptr) return 1;
        struct {
            const char *what;
            int rc;
            unsigned int code;
        } results[3];
        SLIBErrSetCode(0);
        // A refused data write gives put's code 0xB300.
        results[0] = {"data", Set(h, "DATA", "e"), SLIBErrGet()};
        SLIBErrSetCode(0);
        // The marker Set fails with delete's code 0xB400, and the log below shows bdb_set
        // reporting a failed db->del.
        results[1] = {"marker", VEMOBDbConfSyncTimeSet(h, 8), SLIBErrGet()};
        SLIBErrSetCode(0);
        results[2] = {"delete", VEMOBDbDelete(h, "DATA", 4), SLIBErrGet()};
        for (const auto &x : results) std::printf("%s %d 0x%04X\n", x.what, x.rc, x.code);
        // The close must still succeed; exit 2 marks a failed close, exit 1 a failed open.
        return VEMOBDbClose(h) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stdoutText, "data -1 0xB300\nmarker -1 0xB400\ndelete -1 0xB400\n");
    std::string log;
    for (const auto &m : r.messages) log += m.text + "\n";
    // The data Set logs its failed put, and the marker Set logs the delete it makes before
    // storing.
    EXPECT_THAT(log, ContainsRegex("bdb_set:[0-9]+ errno=[0-9]+/[^\n]*, db->put failed\\."));
    EXPECT_THAT(log, ContainsRegex("bdb_set:[0-9]+ errno=[0-9]+/[^\n]*, db->del failed\\."));
    EXPECT_THAT(log, ContainsRegex("bdb_delete:[0-9]+ errno=[0-9]+/[^\n]*, db->del failed\\."));
    EXPECT_EQ(testsupport::ReadFile(path), before);
}

}  // namespace
