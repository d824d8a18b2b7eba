// Cursor reads: walks in both directions with and without the markers, the
// mode changes a skipped marker makes, positioning at a key, the end of a
// walk, and the mode and argument checks.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdb_test_support.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "temp_dir.h"

namespace {

using bdbtest::Buf;
using bdbtest::Set;
using bdbtest::Store;
using testsupport::TempDir;
using ::testing::ElementsAre;

// Keys carry their terminating NUL: Z("BOB") is four bytes, "BOB" plus the NUL.
std::string Z(const char *s) { return std::string(s, std::strlen(s) + 1); }

// A user-database-like store: three markers (which sort before every name)
// and three names, one of them twice.
class BDbCursor : public ::testing::Test {
protected:
    // Three markers (deprecation, sync time, CAROL-free UID) and four data records: CAROL stored
    // twice stays as two records, as the walks below show.
    void SetUp() override
    {
        store_ = std::make_unique<Store>(dir_.file("users"), O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(*store_);
        ASSERT_EQ(VEMOBDbDeprecatedSet(h(), 0), 0);
        ASSERT_EQ(VEMOBDbConfSyncTimeSet(h(), 42), 0);
        // A four-byte value, which Read shows as "int".
        ASSERT_EQ(Set(h(), Z("#CURRENT_UID"), bdbtest::Int32Bytes(1030)), 0);
        ASSERT_EQ(Set(h(), Z("BOB"), "bob"), 0);
        ASSERT_EQ(Set(h(), Z("ALICE"), "alice"), 0);
        ASSERT_EQ(Set(h(), Z("CAROL"), "carol"), 0);
        ASSERT_EQ(Set(h(), Z("CAROL"), "carol2"), 0);
    }

    PVEMOBDB h() const { return store_->get(); }

    // One read: "KEY=value", or "<0x....>" with the code of a failure.
    std::string Read(int skip)
    {
        // On failure the error code is formatted, for example "<0xB500>", which Walk treats as the
        // end.
        if (VEMOBDbCursorGet(h(), skip, &key_.p, &key_.cb, &value_.p, &value_.cb) != 0) {
            char text[16];
            std::snprintf(text, sizeof text, "<0x%04X>", SLIBErrGet());
            return text;
        }
        std::string k = key_.str();
        // Drops the key's trailing NUL so "BOB\0" prints as "BOB"; markers stored without one
        // print unchanged.
        if (!k.empty() && k.back() == '\0') k.pop_back();
        return k + "=" + (value_.cb == 4 ? std::string("int") : value_.str());
    }

    // A whole walk: first mode, then the following mode until the end.
    std::vector<std::string> Walk(int first, int then, int skip)
    {
        std::vector<std::string> out;
        // The first mode is set once; after each successful read the mode is switched to the
        // following one.
        EXPECT_EQ(VEMOBDbCursorSetType(h(), first), 0);
        for (std::string r = Read(skip); r != "<0xB500>"; r = Read(skip)) {
            out.push_back(r);
            // Stops after more than 20 results or at any failure other than the end, so a cursor
            // that never ends cannot hang the test.
            if (out.size() > 20 || r[0] == '<') break;
            EXPECT_EQ(VEMOBDbCursorSetType(h(), then), 0);
        }
        return out;
    }

    // Members are destroyed in reverse order, so store_ is closed before dir_ removes its
    // directory.
    TempDir dir_;
    std::unique_ptr<Store> store_;
    // key_ also serves as input: in SET mode its contents are the position to look up.
    Buf key_;
    Buf value_;
};

TEST_F(BDbCursor, ForwardWalkSkipsMarkers)
{
    EXPECT_THAT(Walk(VEMO_BDB_CURSOR_FIRST, VEMO_BDB_CURSOR_NEXT, 1),
                ElementsAre("ALICE=alice", "BOB=bob", "CAROL=carol", "CAROL=carol2"));
}

TEST_F(BDbCursor, BackwardWalkSkipsMarkers)
{
    EXPECT_THAT(Walk(VEMO_BDB_CURSOR_LAST, VEMO_BDB_CURSOR_PREV, 1),
                ElementsAre("CAROL=carol2", "CAROL=carol", "BOB=bob", "ALICE=alice"));
}

TEST_F(BDbCursor, WalkWithoutSkippingReturnsMarkersInByteOrder)
{
    // Markers come first because '#' sorts below every capital letter in byte order.
    EXPECT_THAT(Walk(VEMO_BDB_CURSOR_FIRST, VEMO_BDB_CURSOR_NEXT, 0),
                ElementsAre("#CURRENT_UID=int", "#VEMO@DEPRECATED=int", "#VEMO@SYNC@TIME=int", "ALICE=alice",
                            "BOB=bob", "CAROL=carol", "CAROL=carol2"));
    // Only 1 asks for skipping.
    EXPECT_EQ(Walk(VEMO_BDB_CURSOR_FIRST, VEMO_BDB_CURSOR_NEXT, 2).front(), "#CURRENT_UID=int");
}

// A skipped marker turns FIRST into NEXT (and LAST into PREV) for the
// handle; a data record leaves the mode as it was.
TEST_F(BDbCursor, SkippedMarkerChangesTheMode)
{
    ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_FIRST), 0);
    EXPECT_EQ(Read(1), "ALICE=alice");
    EXPECT_EQ(h()->cursorType, VEMO_BDB_CURSOR_NEXT);
    ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_FIRST), 0);
    EXPECT_EQ(Read(0), "#CURRENT_UID=int");
    // A marker returned with skip 0 is not skipped, so FIRST stays.
    EXPECT_EQ(h()->cursorType, VEMO_BDB_CURSOR_FIRST);
    ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_LAST), 0);
    EXPECT_EQ(Read(1), "CAROL=carol2");
    // The last record is data, so nothing is skipped and LAST stays.
    EXPECT_EQ(h()->cursorType, VEMO_BDB_CURSOR_LAST);
}

TEST_F(BDbCursor, FreshHandleReadsFromTheFirstRecord)
{
    // The reopened handle gets no SetType call; reads start at the first data record and then
    // advance.
    ASSERT_EQ(store_->close(), 0);
    store_ = std::make_unique<Store>(dir_.file("users"), O_RDWR, 1);
    ASSERT_TRUE(*store_);
    EXPECT_EQ(Read(1), "ALICE=alice");
    EXPECT_EQ(Read(1), "BOB=bob");
}

TEST_F(BDbCursor, PositionAtAKey)
{
    struct Case {
        std::string key;
        int skip;
        const char *want;
    } cases[] = {
        {Z("BOB"), 1, "BOB=bob"},
        {"B", 1, "BOB=bob"},  // the first key at or after it
        {"BZ", 0, "CAROL=carol"},
        {"#VEMO", 0, "#VEMO@DEPRECATED=int"},
        {"ZZZ", 1, "<0xB500>"},
        // A marker at the position would be found again on every retry.
        {"#VEMO", 1, "<0xB500>"},
    };
    for (const auto &c : cases) {
        // The case key is swapped into key_, which Read hands to the cursor as the position.
        Buf k(c.key);
        std::swap(key_.p, k.p);
        std::swap(key_.cb, k.cb);
        ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_SET), 0);
        EXPECT_EQ(Read(c.skip), c.want) << c.key;
    }
    // The cursor stays where it was put: NEXT goes on from there.
    Buf k(Z("BOB"));
    std::swap(key_.p, k.p);
    std::swap(key_.cb, k.cb);
    ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_SET), 0);
    ASSERT_EQ(Read(1), "BOB=bob");
    ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_NEXT), 0);
    EXPECT_EQ(Read(1), "CAROL=carol");
}

TEST_F(BDbCursor, PositionNeedsAKey)
{
    // key_ is still empty here, so SET has no key to look up and must fail with 0x0D00.
    ASSERT_EQ(VEMOBDbCursorSetType(h(), VEMO_BDB_CURSOR_SET), 0);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbCursorGet(h(), 1, &key_.p, &key_.cb, &value_.p, &value_.cb), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

TEST_F(BDbCursor, StoreOfMarkersOnlyEndsAtOnce)
{
    for (const std::string name : {"ALICE", "BOB", "CAROL"}) {
        // The length includes the NUL, matching the keys Z made in SetUp.
        ASSERT_EQ(VEMOBDbDelete(h(), Z(name.c_str()).data(), static_cast<unsigned int>(name.size() + 1)), 0);
    }
    EXPECT_TRUE(Walk(VEMO_BDB_CURSOR_FIRST, VEMO_BDB_CURSOR_NEXT, 1).empty());
    EXPECT_TRUE(Walk(VEMO_BDB_CURSOR_LAST, VEMO_BDB_CURSOR_PREV, 1).empty());
    // The three markers are still there when nothing is skipped.
    EXPECT_EQ(Walk(VEMO_BDB_CURSOR_FIRST, VEMO_BDB_CURSOR_NEXT, 0).size(), 3u);
}

TEST(BDbCursorEmpty, EmptyStoreEndsAtOnce)
{
    TempDir dir;
    Store s(dir.file("empty"), O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    Buf k, v;
    // Runs every mode value from FIRST through PREV; each must report the end code at once.
    for (int mode = VEMO_BDB_CURSOR_FIRST; mode <= VEMO_BDB_CURSOR_PREV; ++mode) {
        ASSERT_EQ(VEMOBDbCursorSetType(s.get(), mode), 0);
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOBDbCursorGet(s.get(), 0, &k.p, &k.cb, &v.p, &v.cb), -1) << mode;
        EXPECT_EQ(SLIBErrGet(), 0xB500u) << mode;
    }
}

TEST(BDbCursorArgs, ModesOneToFiveOnlyAndEveryBuffer)
{
    TempDir dir;
    Store s(dir.file("s"), O_RDWR | O_CREAT, 0);
    ASSERT_TRUE(s);
    // Rejected modes leave cursorType at NEXT, the value the fresh handle had.
    for (int mode : {0, 6, -1, 100}) {
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOBDbCursorSetType(s.get(), mode), -1) << mode;
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        EXPECT_EQ(s->cursorType, VEMO_BDB_CURSOR_NEXT);
    }
    // Each of 1 to 5 is accepted and stored as given.
    for (int mode = 1; mode <= 5; ++mode) {
        EXPECT_EQ(VEMOBDbCursorSetType(s.get(), mode), 0);
        EXPECT_EQ(s->cursorType, mode);
    }
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMOBDbCursorSetType(nullptr, 2), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);

    Buf k, v;
    struct Case {
        PVEMOBDB h;
        void **pk;
        unsigned int *ck;
        void **pv;
        unsigned int *cv;
    } cases[] = {
        {nullptr, &k.p, &k.cb, &v.p, &v.cb}, {s.get(), nullptr, &k.cb, &v.p, &v.cb},
        {s.get(), &k.p, nullptr, &v.p, &v.cb}, {s.get(), &k.p, &k.cb, nullptr, &v.cb},
        {s.get(), &k.p, &k.cb, &v.p, nullptr},
    };
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOBDbCursorGet(c.h, 1, c.pk, c.ck, c.pv, c.cv), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
}

}  // namespace
