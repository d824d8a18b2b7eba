// String list: block layout, each operation, errors, growth and a randomized
// comparison with a plain vector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/szlist.h"
#include "slib/unicode.h"
#include "sz_test_support.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using sztest::Contents;
using sztest::IsHole;
using sztest::ItemWord;
using sztest::List;
using sztest::MakeList;
using sztest::Strings;
using sztest::WellFormed;

// Collects the six header words in the order the block stores them in its first 24 bytes, so a
// whole header can be matched in one ElementsAre. A fresh block's free count is total - 24 for
// exactly this reason.
std::vector<uint32_t> Header(const SLIBSZLIST *l)
{
    return {l->cbTotal, l->nItem, l->cbFree, l->sortMode, l->offStrTop, l->offEmpty};
}

// ---- allocation and layout --------------------------------------------------

TEST(SzListAlloc, BlockIsAtLeast512BytesAndEmpty)
{
    // Requests below 512, including 0 and a negative size, give a 512-byte block. Larger requests
    // are used as given: 513 stays 513 and is not rounded up.
    struct Case {
        int asked;
        uint32_t total;
    } cases[] = {{0, 512}, {-7, 512}, {100, 512}, {512, 512}, {513, 513}, {4096, 4096}};
    for (const auto &c : cases) {
        List l(c.asked);
        ASSERT_NE(l.get(), nullptr);
        // A fresh block has no items and all but the 24 header bytes free. Its mode is 0, its
        // string top is the block's end because nothing is stored yet, and its marker is the last
        // byte. For 512 that is free 488, top 512, marker 511.
        EXPECT_THAT(Header(l.get()), ElementsAre(c.total, 0u, c.total - 24, 0u, c.total, c.total - 1)) << c.asked;
        EXPECT_TRUE(WellFormed(l.get()));
    }
}

TEST(SzListAlloc, FreeAcceptsNull)
{
    // Passing null must simply return. Nothing else is checked.
    SLIBSzListFree(nullptr);
}

TEST(SzListLayout, PushStoresStringsDownFromTheEnd)
{
    List l;
    EXPECT_EQ(l->cbFree, 488u);
    // "abc" costs 4 bytes with its zero, plus a 4-byte item word: 488 - 8 = 480.
    ASSERT_EQ(SLIBSzListPush(l.pp(), "abc"), 0);
    EXPECT_EQ(l->cbFree, 480u);
    EXPECT_EQ(ItemWord(l.get(), 0), 508u);  // its zero is the block's last byte
    EXPECT_EQ(l->offStrTop, 508u);
    // "de" goes right below the previous string: 508 - 3 = 505. Free drops by 3 + 4 to 473.
    ASSERT_EQ(SLIBSzListPush(l.pp(), "de"), 1);
    EXPECT_EQ(ItemWord(l.get(), 1), 505u);
    EXPECT_EQ(l->cbFree, 473u);
    EXPECT_TRUE(WellFormed(l.get()));
}

TEST(SzListLayout, BlockBytesAreTheStoredRecord)
{
    List l;
    ASSERT_EQ(SLIBSzListPush(l.pp(), "abc"), 0);
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 3, "x"), 3);

    std::vector<unsigned char> want(512, 0);
    // Header words: total 512, 4 items, free 466 (488 - 8 for "abc" - 2 for "x" - 12 for three
    // more item words), mode 0, top 506, marker 511. Then the item words: 508 for "abc", 511 twice
    // for the holes, and 506 for "x".
    const uint32_t words[] = {512, 4, 466, 0, 506, 511, 508, 511, 511, 506};
    std::memcpy(want.data(), words, sizeof words);
    // Bytes 506..511 hold "x", its zero, "abc" and its zero. Byte 511 is both the marker and
    // "abc"'s terminator, which is why a hole reads as "".
    std::memcpy(want.data() + 506, "x\0abc", 6);
    ASSERT_EQ(l->cbTotal, 512u);
    EXPECT_EQ(std::vector<unsigned char>(sztest::Bytes(l.get()), sztest::Bytes(l.get()) + 512), want);

    // A copy is a working list: offsets, not addresses.
    void *copy = std::malloc(512);
    // A raw byte copy of the block is enough, because every item word is an offset from the
    // block's start.
    std::memcpy(copy, l.get(), 512);
    List c(static_cast<PSLIBSZLIST>(copy), true);
    EXPECT_THAT(Contents(c.get()), ElementsAre("abc", "", "", "x"));
    // The copy has the same 466 free bytes, so "y" fits and takes index 4.
    EXPECT_EQ(SLIBSzListPush(c.pp(), "y"), 4);
}

// ---- get ------------------------------------------------------------------------

TEST(SzListGet, RejectsBadIndexAndNullList)
{
    List l;
    ASSERT_EQ(SLIBSzListPush(l.pp(), "a"), 0);
    // Cases: below zero, equal to nItem (1), INT_MAX, and a null list.
    struct Case {
        const SLIBSZLIST *list;
        int idx;
    } cases[] = {{l.get(), -1}, {l.get(), 1}, {l.get(), INT_MAX}, {nullptr, 0}};
    for (const auto &c : cases) {
        // Clears the code first, so that the check below sees what this call set and not a
        // leftover.
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBSzListGet(c.list, c.idx), nullptr) << c.idx;
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
    // The failed calls left the list usable and unchanged.
    EXPECT_STREQ(SLIBSzListGet(l.get(), 0), "a");
}

// ---- insert and push --------------------------------------------------------------

TEST(SzListInsert, PastTheEndFillsTheGapWithHoles)
{
    List l;
    // Insert past the end returns the index it was given, not the old item count.
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 3, "x"), 3);
    ASSERT_EQ(l->nItem, 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(IsHole(l.get(), i)) << i;
        EXPECT_STREQ(SLIBSzListGet(l.get(), i), "");
    }
    EXPECT_STREQ(SLIBSzListGet(l.get(), 3), "x");
    EXPECT_EQ(l->cbFree, 488u - 2 - 16);  // the string, its item and three holes
    // Find skips holes: "" is not found even though each hole reads as "".
    EXPECT_EQ(SLIBSzListFind(l.get(), ""), -1);
    EXPECT_EQ(SLIBSzListFind(l.get(), "x"), 3);
    EXPECT_TRUE(WellFormed(l.get()));
}

TEST(SzListInsert, InTheMiddleShiftsLaterItems)
{
    List l;
    ASSERT_EQ(SLIBSzListPush(l.pp(), "a"), 0);
    ASSERT_EQ(SLIBSzListPush(l.pp(), "c"), 1);
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 1, "b"), 1);
    // Inserting at 0 moves every existing item up by one.
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 0, "_"), 0);
    // Index 4 equals nItem here, so this appends.
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 4, "d"), 4);
    EXPECT_THAT(Contents(l.get()), ElementsAre("_", "a", "b", "c", "d"));
    // Five one-letter strings, each costing 2 bytes plus its 4-byte item word.
    EXPECT_EQ(l->cbFree, 488u - 5 * 6);
}

TEST(SzListInsert, RejectsBadArguments)
{
    List l;
    PSLIBSZLIST none = nullptr;
    // Cases: null pointer-to-list, a null list behind it, a negative index, and a null string.
    struct Case {
        PSLIBSZLIST *pp;
        int idx;
        const char *sz;
    } cases[] = {{nullptr, 0, "a"}, {&none, 0, "a"}, {l.pp(), -1, "a"}, {l.pp(), 0, nullptr}};
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBSzListInsert(c.pp, c.idx, c.sz), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
    SLIBErrSetCode(0);
    // Push fails on a null string with the same code.
    EXPECT_EQ(SLIBSzListPush(l.pp(), nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    // A null list behind the pointer also fails. The error code is not reset here, so only the
    // result is checked.
    EXPECT_EQ(SLIBSzListPush(&none, "a"), -1);
    // None of the rejected calls stored anything or used free space.
    EXPECT_EQ(l->nItem, 0u);
    EXPECT_EQ(l->cbFree, 488u);
}

TEST(SzListInsert, SortedListIgnoresTheIndexButNotANegativeOne)
{
    List l;
    ASSERT_EQ(SLIBSzListSortItems(l.get(), SLIB_SZLIST_SORT_CASE), 0);
    ASSERT_EQ(SLIBSzListPush(l.pp(), "b"), 0);
    // In a sorted list, index 99 creates no holes. "c" is placed by order after "b" and gets index
    // 1.
    EXPECT_EQ(SLIBSzListInsert(l.pp(), 99, "c"), 1);
    EXPECT_EQ(SLIBSzListInsert(l.pp(), 99, "a"), 0);
    EXPECT_THAT(Contents(l.get()), ElementsAre("a", "b", "c"));
    // The negative index is still rejected, even though the position would come from the sort
    // order.
    EXPECT_EQ(SLIBSzListInsert(l.pp(), -1, "d"), -1);
    EXPECT_EQ(l->nItem, 3u);
}

// Sorted pushes: where each string goes is the bisection's first equal item,
// not necessarily the first of a run of equal ones.
TEST(SzListPush, SortedListsKeepTheirOrder)
{
    // Each case lists the strings pushed, the index each push must return, and the final order.
    // For example, in case-insensitive mode "a" returns 0 and lands before the equal "A".
    struct Case {
        int mode;
        std::vector<const char *> pushes;
        std::vector<int> indexes;
        std::vector<std::string> order;
    } cases[] = {
        {SLIB_SZLIST_SORT_CASE, {"b", "a", "b"}, {0, 0, 1}, Strings({"a", "b", "b"})},
        {SLIB_SZLIST_SORT_CASE, {"B", "a", "C", "b"}, {0, 1, 1, 3}, Strings({"B", "C", "a", "b"})},
        {SLIB_SZLIST_SORT_NOCASE, {"b", "A", "C", "a"}, {0, 0, 2, 0}, Strings({"a", "A", "b", "C"})},
        {SLIB_SZLIST_SORT_NOCASE, {"a", "B", "B", "B", "c", "b"}, {0, 1, 1, 1, 4, 2},
         Strings({"a", "B", "b", "B", "B", "c"})},
        {SLIB_SZLIST_SORT_NOCASE, {"straße", "STRASSE", "Zebra", "apfel"}, {0, 0, 2, 0},
         Strings({"apfel", "STRASSE", "straße", "Zebra"})},
    };
    for (const auto &c : cases) {
        List l;
        ASSERT_EQ(SLIBSzListSortItems(l.get(), c.mode), 0);
        std::vector<int> got;
        // Records every returned index so the whole sequence can be compared at once.
        for (const char *s : c.pushes) got.push_back(SLIBSzListPush(l.pp(), s));
        EXPECT_EQ(got, c.indexes) << c.pushes.size();
        EXPECT_EQ(Contents(l.get()), c.order);
        EXPECT_TRUE(WellFormed(l.get()));
    }
}

// ---- growth ----------------------------------------------------------------------

TEST(SzListGrowth, DoublesAndCompactsInItemOrderKeepingHoles)
{
    const std::string a(100, 'a'), b(100, 'b'), c(150, 'c'), d(200, 'd');
    List l;
    // Two item words plus 101 bytes for a: 488 - 8 - 101 = 379.
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 1, a.c_str()), 1);  // item 0 is a hole
    // b costs 101 + 4 more, leaving 274.
    ASSERT_EQ(SLIBSzListPush(l.pp(), b.c_str()), 2);
    // Removal returns only b's item word, giving 278 free. b's 101 bytes stay below the top.
    ASSERT_NE(SzSLIBSzListRemove(l.get(), 2), nullptr);  // b's bytes are dead
    // c is longer than a, so it gets 151 new bytes below the top and free becomes 127. a's bytes
    // are now dead too.
    ASSERT_EQ(SLIBSzListSet(l.pp(), 1, c.c_str()), 1);   // so are a's
    ASSERT_EQ(l->cbFree, 127u);
    ASSERT_EQ(l->cbTotal, 512u);

    // d needs 201 + 4 = 205 bytes, more than the 127 free, so the block grows. The compacted
    // content, 24 + 12 + 151 + 201 = 388, would fit in 512, yet the total doubles to 1024. That
    // leaves free 1024 - 388 = 636 and top 1024 - 151 - 201 = 672.
    ASSERT_EQ(SLIBSzListPush(l.pp(), d.c_str()), 2);
    // Compacted: the hole at the new marker, c right at the end, then d.
    EXPECT_THAT(Header(l.get()), ElementsAre(1024u, 3u, 636u, 0u, 672u, 1023u));
    // The hole follows the marker to the new last byte, 1023.
    EXPECT_EQ(ItemWord(l.get(), 0), 1023u);
    // c sits at 1024 - 151 = 873, its zero sharing byte 1023 with the marker, just as "abc" did in
    // the fresh block.
    EXPECT_EQ(ItemWord(l.get(), 1), 873u);
    EXPECT_EQ(ItemWord(l.get(), 2), 672u);
    EXPECT_THAT(Contents(l.get()), ElementsAre("", c, d));
    EXPECT_TRUE(WellFormed(l.get()));
}

TEST(SzListGrowth, DoublesAsOftenAsTheStringNeeds)
{
    // Length 483 needs 24 + 4 + 484 = 512 and just fits. 484 is one byte over and doubles to 1024.
    // 995 exactly fills 1024, and 996 doubles again. 5000 needs 5029, so it doubles four times to
    // 8192.
    struct Case {
        size_t len;
        uint32_t total;
    } cases[] = {{483, 512}, {484, 1024}, {995, 1024}, {996, 2048}, {2000, 2048}, {5000, 8192}};
    for (const auto &c : cases) {
        List l;
        const std::string s(c.len, 'x');
        ASSERT_EQ(SLIBSzListPush(l.pp(), s.c_str()), 0);
        EXPECT_EQ(l->cbTotal, c.total) << c.len;
        // Nothing but the header, one item word and the string with its zero is in use. Growth
        // leaves no dead bytes.
        EXPECT_EQ(l->cbFree, c.total - 24 - 4 - c.len - 1) << c.len;
        EXPECT_EQ(SLIBSzListGet(l.get(), 0), s);
        EXPECT_TRUE(WellFormed(l.get()));
    }
}

TEST(SzListGrowth, SizesBeyondThe32BitWordsAreRefused)
{
    List l;
    ASSERT_EQ(SLIBSzListPush(l.pp(), "a"), 0);
    const std::vector<uint32_t> before = Header(l.get());
    PSLIBSZLIST const block = l.get();
    SLIBErrSetCode(0);
    // INT_MAX + 1 item words cannot be sized in the 32-bit words. The call fails with 0x0200
    // before anything is reallocated, so the block pointer and header stay identical.
    EXPECT_EQ(SLIBSzListInsert(l.pp(), INT_MAX, "x"), -1);  // 8 GiB of holes
    EXPECT_EQ(SLIBErrGet(), 0x0200u);
    EXPECT_EQ(l.get(), block);
    EXPECT_EQ(Header(l.get()), before);
}

// An argument string may live in the block that the growth replaces.
TEST(SzListGrowth, StringFromTheSameListSurvivesTheMove)
{
    List l;
    const std::string big(300, 'q');
    ASSERT_EQ(SLIBSzListPush(l.pp(), big.c_str()), 0);
    // The argument points into item 0's bytes. It needs 305 bytes, but only 183 are free, so the
    // block grows while the argument still refers to the old block.
    ASSERT_EQ(SLIBSzListPush(l.pp(), SLIBSzListGet(l.get(), 0)), 1);
    EXPECT_EQ(l->cbTotal, 1024u);
    ASSERT_EQ(SLIBSzListPush(l.pp(), "s"), 2);
    const std::string bigger(800, 'r');  // leaves too little room for a second copy
    // After "s", the 1024 block uses 24 + 12 + 604 = 640 bytes, leaving 384. bigger needs 805, so
    // the block grows to 2048.
    ASSERT_EQ(SLIBSzListPush(l.pp(), bigger.c_str()), 3);
    // The 2048 block now uses 1445 bytes and has 603 free, less than the 801 bytes needed. Set
    // must grow again while its source lies in the block being replaced.
    ASSERT_EQ(SLIBSzListSet(l.pp(), 2, SLIBSzListGet(l.get(), 3)), 2);
    EXPECT_THAT(Contents(l.get()), ElementsAre(big, big, bigger, bigger));
    EXPECT_TRUE(WellFormed(l.get()));
}

// Strings start at the very end, so an empty first string would share the
// marker's offset; it must stay a string, not turn into a hole.
TEST(SzListEmptyString, FirstStringEmptyIsNotAHole)
{
    List l;
    ASSERT_EQ(SLIBSzListPush(l.pp(), ""), 0);
    EXPECT_FALSE(IsHole(l.get(), 0));
    // The 4-byte item word plus two bytes: the empty string is placed one byte lower, so its
    // offset is not the marker's.
    EXPECT_EQ(l->cbFree, 488u - 6);  // the marker byte is not its zero
    EXPECT_EQ(SLIBSzListFind(l.get(), ""), 0);
    ASSERT_EQ(SLIBSzListPush(l.pp(), "b"), 1);
    // Sorting must treat item 0 as a string, and "" sorts before "b".
    ASSERT_EQ(SLIBSzListSortItems(l.get(), SLIB_SZLIST_SORT_CASE), 0);
    EXPECT_THAT(Contents(l.get()), ElementsAre("", "b"));
    EXPECT_TRUE(WellFormed(l.get()));

    // The same after emptying the list, and after a growth that compacts it.
    ASSERT_EQ(SLIBSzListRemoveAll(l.get()), 0);
    ASSERT_EQ(SLIBSzListPush(l.pp(), ""), 0);
    EXPECT_FALSE(IsHole(l.get(), 0));
    const std::string fill(600, 'f');
    // 605 bytes exceed the free space, forcing a compaction in which "" is again the first string
    // stored.
    ASSERT_EQ(SLIBSzListPush(l.pp(), fill.c_str()), 1);
    EXPECT_FALSE(IsHole(l.get(), 0));
    EXPECT_EQ(SLIBSzListFind(l.get(), ""), 0);
    EXPECT_TRUE(WellFormed(l.get()));
}

// The byte an empty first string costs counts when the growth sizes the new
// block: header, one item word, "" with its extra byte, then 990 + 1 + 4 for
// the new string and its item is one byte more than 1024.
TEST(SzListEmptyString, GrowthCountsItsExtraByte)
{
    struct Case {
        size_t len;
        uint32_t total;
    } cases[] = {{989, 1024}, {990, 2048}};
    for (const auto &c : cases) {
        List l;
        ASSERT_EQ(SLIBSzListPush(l.pp(), ""), 0);
        ASSERT_EQ(SLIBSzListPush(l.pp(), std::string(c.len, 'x').c_str()), 1);
        EXPECT_EQ(l->cbTotal, c.total) << c.len;
        // After both the plain push and the growth, item 0 stays a string.
        EXPECT_FALSE(IsHole(l.get(), 0));
        EXPECT_TRUE(WellFormed(l.get())) << c.len;
    }
}

// Stored after "a" the empty string costs one byte; compacted in item order
// it comes first and costs two, so the compacted block is one byte larger
// than the bytes in use before the growth.
TEST(SzListEmptyString, GrowthCountsAnEmptyStringMovedToTheFront)
{
    struct Case {
        size_t len;
        uint32_t total;
    } cases[] = {{983, 1024}, {984, 2048}};
    for (const auto &c : cases) {
        List l;
        ASSERT_EQ(SLIBSzListPush(l.pp(), "a"), 0);
        // "a" already occupies the last two bytes, so this "" lands below them, away from the
        // marker, and costs only its zero byte.
        ASSERT_EQ(SLIBSzListInsert(l.pp(), 0, ""), 0);
        // 488 - 6 for "a" - 5 for "" and its item word.
        ASSERT_EQ(l->cbFree, 477u);
        // Compaction puts "" first at two bytes: 24 + 12 + 2 + 2 + len + 1 = 41 + len. So 983 fits
        // in 1024, and 984 needs 1025 and doubles.
        ASSERT_EQ(SLIBSzListPush(l.pp(), std::string(c.len, 'x').c_str()), 2);
        EXPECT_EQ(l->cbTotal, c.total) << c.len;
        EXPECT_THAT(Contents(l.get()), ElementsAre("", "a", std::string(c.len, 'x')));
        EXPECT_FALSE(IsHole(l.get(), 0));
        EXPECT_TRUE(WellFormed(l.get())) << c.len;
    }
}

// ---- remove ------------------------------------------------------------------------

TEST(SzListRemove, ReturnsTheStringAndGivesBackOnlyTheItemWord)
{
    List l;
    for (const char *s : {"a", "bb", "ccc"}) SLIBSzListPush(l.pp(), s);
    const uint32_t freeBefore = l->cbFree;
    const uint32_t topBefore = l->offStrTop;
    // Remove takes the list pointer by value, so it cannot replace the caller's block pointer.
    const char *gone = SzSLIBSzListRemove(l.get(), 1);
    EXPECT_STREQ(gone, "bb");
    // Only the item word comes back. The string's bytes stay below an unchanged top as dead space
    // until a compaction.
    EXPECT_EQ(l->cbFree, freeBefore + 4);
    EXPECT_EQ(l->offStrTop, topBefore);
    EXPECT_THAT(Contents(l.get()), ElementsAre("a", "ccc"));
    // The removal did not overwrite the bytes the returned pointer refers to.
    EXPECT_STREQ(gone, "bb");  // still readable
    EXPECT_STREQ(SzSLIBSzListRemove(l.get(), 1), "ccc");
    EXPECT_STREQ(SzSLIBSzListRemove(l.get(), 0), "a");
    EXPECT_TRUE(WellFormed(l.get()));
}

TEST(SzListRemove, RejectsBadIndexEmptyListAndNull)
{
    List l;
    struct Case {
        PSLIBSZLIST list;
        int idx;
    } cases[] = {{l.get(), 0}, {l.get(), -1}, {nullptr, 0}};
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        // Cases: index 0 of an empty list, a negative index, and a null list.
        EXPECT_EQ(SzSLIBSzListRemove(c.list, c.idx), nullptr);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
    SLIBSzListPush(l.pp(), "a");
    // An index equal to nItem is rejected, and the item count is unchanged.
    EXPECT_EQ(SzSLIBSzListRemove(l.get(), 1), nullptr);
    EXPECT_EQ(l->nItem, 1u);
}

TEST(SzListRemoveAll, FreesAllStringSpaceAndKeepsBlockAndMode)
{
    List l;
    ASSERT_EQ(SLIBSzListSortItems(l.get(), SLIB_SZLIST_SORT_CASE), 0);
    const std::string big(700, 'z');
    // The 700-byte string forces growth, so total captures the grown size.
    SLIBSzListPush(l.pp(), big.c_str());
    SLIBSzListPush(l.pp(), "abc");
    const uint32_t total = l->cbTotal;
    ASSERT_EQ(SLIBSzListRemoveAll(l.get()), 0);
    // RemoveAll does not shrink the block. The header is that of a fresh block of the same size,
    // except that the mode stays 1.
    EXPECT_THAT(Header(l.get()), ElementsAre(total, 0u, total - 24, 1u, total, total - 1));
    ASSERT_EQ(SLIBSzListPush(l.pp(), "abc"), 0);
    // The next string is stored at the very end again: "abc" at total - 4.
    EXPECT_EQ(ItemWord(l.get(), 0), total - 4);
    EXPECT_TRUE(WellFormed(l.get()));
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzListRemoveAll(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// ---- set ------------------------------------------------------------------------------

TEST(SzListSet, ShortStringsOverwriteLongerOnesGoBelowTheTop)
{
    // Against "beta": a shorter value, an equal-length value, the empty string, and a longer one.
    struct Case {
        const char *value;
        bool inPlace;
    } cases[] = {{"bet", true}, {"BETA", true}, {"", true}, {"betamax", false}};
    for (const auto &c : cases) {
        List l;
        for (const char *s : {"alpha", "beta", "gamma"}) SLIBSzListPush(l.pp(), s);
        const uint32_t off = ItemWord(l.get(), 1);
        const uint32_t top = l->offStrTop;
        const uint32_t freeBefore = l->cbFree;
        // Set returns the index it changed when the list is unsorted.
        ASSERT_EQ(SLIBSzListSet(l.pp(), 1, c.value), 1) << c.value;
        EXPECT_THAT(Contents(l.get()), ElementsAre("alpha", c.value, "gamma"));
        const uint32_t len = static_cast<uint32_t>(std::strlen(c.value));
        if (c.inPlace) {
            EXPECT_EQ(ItemWord(l.get(), 1), off) << c.value;
            // In place, free space is unchanged even when the new string is shorter. The leftover
            // bytes are not counted back.
            EXPECT_EQ(l->cbFree, freeBefore);
        } else {
            // A longer value goes right below the top: for "betamax" that is top - 8, and free
            // drops by 8. The old "beta" bytes become dead.
            EXPECT_EQ(ItemWord(l.get(), 1), top - len - 1) << c.value;
            EXPECT_EQ(l->cbFree, freeBefore - len - 1);
        }
        EXPECT_TRUE(WellFormed(l.get()));
    }
}

TEST(SzListSet, AHoleBecomesAString)
{
    List l;
    ASSERT_EQ(SLIBSzListInsert(l.pp(), 2, "x"), 2);
    // A hole has no bytes of its own, so even "" gets fresh storage below the top. That is why
    // item 0 stops being a hole.
    ASSERT_EQ(SLIBSzListSet(l.pp(), 0, ""), 0);
    ASSERT_EQ(SLIBSzListSet(l.pp(), 1, "y"), 1);
    EXPECT_FALSE(IsHole(l.get(), 0));
    EXPECT_EQ(SLIBSzListFind(l.get(), ""), 0);
    EXPECT_THAT(Contents(l.get()), ElementsAre("", "y", "x"));
    EXPECT_TRUE(WellFormed(l.get()));
}

TEST(SzListSet, OverlappingSourceIsCopiedSafely)
{
    List l;
    SLIBSzListPush(l.pp(), "abcdef");
    // The source starts two bytes into the target's own bytes. The copy into those same bytes has
    // to handle the overlap.
    ASSERT_EQ(SLIBSzListSet(l.pp(), 0, SLIBSzListGet(l.get(), 0) + 2), 0);
    EXPECT_STREQ(SLIBSzListGet(l.get(), 0), "cdef");
}

// The result is where a search finds the string afterwards: among equal
// strings, the one the bisection meets first.
TEST(SzListSet, SortedListMovesTheItemAndReturnsItsNewIndex)
{
    // Every case starts from "a", "c", "e", "e" in the given mode, sets one index, and checks the
    // returned index and the new order.
    struct Case {
        int mode;
        int idx;
        const char *value;
        int result;
        std::vector<std::string> order;
    } cases[] = {
        {SLIB_SZLIST_SORT_CASE, 0, "f", 3, Strings({"c", "e", "e", "f"})},
        {SLIB_SZLIST_SORT_CASE, 3, "b", 1, Strings({"a", "b", "c", "e"})},
        {SLIB_SZLIST_SORT_CASE, 1, "d", 1, Strings({"a", "d", "e", "e"})},
        {SLIB_SZLIST_SORT_CASE, 2, "c", 1, Strings({"a", "c", "c", "e"})},
        {SLIB_SZLIST_SORT_CASE, 1, "e", 1, Strings({"a", "e", "e", "e"})},
        {SLIB_SZLIST_SORT_CASE, 3, "0", 0, Strings({"0", "a", "c", "e"})},
        {SLIB_SZLIST_SORT_NOCASE, 0, "D", 1, Strings({"c", "D", "e", "e"})},
    };
    for (const auto &c : cases) {
        List l;
        ASSERT_EQ(SLIBSzListSortItems(l.get(), c.mode), 0);
        for (const char *s : {"a", "c", "e", "e"}) SLIBSzListPush(l.pp(), s);
        EXPECT_EQ(SLIBSzListSet(l.pp(), c.idx, c.value), c.result) << c.value;
        EXPECT_EQ(Contents(l.get()), c.order) << c.value;
        EXPECT_TRUE(WellFormed(l.get()));
    }
}

TEST(SzListSet, RejectsBadArguments)
{
    List l;
    SLIBSzListPush(l.pp(), "a");
    PSLIBSZLIST none = nullptr;
    // Cases: null pointer-to-list, null list, a negative index, index 1 equal to nItem (Set does
    // not extend the list the way Insert does), and a null string.
    struct Case {
        PSLIBSZLIST *pp;
        int idx;
        const char *sz;
    } cases[] = {{nullptr, 0, "a"}, {&none, 0, "a"}, {l.pp(), -1, "b"}, {l.pp(), 1, "b"}, {l.pp(), 0, nullptr}};
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBSzListSet(c.pp, c.idx, c.sz), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
    // None of the rejected calls changed the single item.
    EXPECT_THAT(Contents(l.get()), ElementsAre("a"));
}

// ---- searches ------------------------------------------------------------------------

TEST(SzListFind, ByModeAndComparison)
{
    enum Fn { kFind, kCaseFind };
    // In unsorted lists each search scans and returns the first match: "b" at 0, "Abc" for "ABC".
    // A miss leaves the error code at 0. Find on a case-insensitive list and CaseFind on a
    // case-sorted list both fail with 0x0D00. CaseFind treats "straße" and "STRASSE" as equal.
    struct Case {
        int mode;
        std::vector<const char *> items;  // nullptr: a hole
        Fn fn;
        const char *query;
        int result;
        unsigned int err;  // the code after the call; 0 = left alone
    } cases[] = {
        {0, {"b", "a", "b"}, kFind, "b", 0, 0},
        {0, {"b", "a", "b"}, kFind, "B", -1, 0},
        {0, {nullptr, nullptr, "x"}, kFind, "", -1, 0},
        {0, {"Abc", nullptr, "abc"}, kCaseFind, "ABC", 0, 0},
        {0, {"x", "straße"}, kCaseFind, "STRASSE", 1, 0},
        {0, {"x"}, kCaseFind, "y", -1, 0},
        {SLIB_SZLIST_SORT_CASE, {"a", "b", "c", "d", "e"}, kFind, "d", 3, 0},
        {SLIB_SZLIST_SORT_CASE, {"a", "b", "c", "d", "e"}, kFind, "bb", -1, 0},
        {SLIB_SZLIST_SORT_CASE, {"a", "b"}, kCaseFind, "a", -1, 0x0D00},
        {SLIB_SZLIST_SORT_NOCASE, {"a", "B", "c"}, kCaseFind, "b", 1, 0},
        {SLIB_SZLIST_SORT_NOCASE, {"a", "B", "c"}, kCaseFind, "bb", -1, 0},
        {SLIB_SZLIST_SORT_NOCASE, {"a", "B", "c"}, kFind, "B", -1, 0x0D00},
    };
    for (const auto &c : cases) {
        List l(MakeList(c.items, c.mode), true);
        SLIBErrSetCode(0);
        // Runs the search the case names.
        const int got = c.fn == kFind ? SLIBSzListFind(l.get(), c.query) : SLIBSzListCaseFind(l.get(), c.query);
        EXPECT_EQ(got, c.result) << c.query;
        // The error code is checked on hits and misses alike.
        EXPECT_EQ(SLIBErrGet(), c.err) << c.query;
    }
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzListFind(nullptr, "a"), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    List l;
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzListCaseFind(l.get(), nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// Invalid UTF-8 cannot be compared case-insensitively; such a text still
// sorts consistently and can be found again.
TEST(SzListFind, InvalidUtf8InACaseInsensitiveList)
{
    List l;
    ASSERT_EQ(SLIBSzListSortItems(l.get(), SLIB_SZLIST_SORT_NOCASE), 0);
    const char *texts[] = {"b", "\xff\xfe", "A", "\xc3", "c"};
    // Pushing byte sequences that are not valid UTF-8 must still succeed in a case-insensitive
    // list.
    for (const char *t : texts) ASSERT_GE(SLIBSzListPush(l.pp(), t), 0);
    for (const char *t : texts) {
        // Each text is found at an index that holds exactly the same bytes.
        const int at = SLIBSzListCaseFind(l.get(), t);
        ASSERT_GE(at, 0) << t;
        EXPECT_STREQ(SLIBSzListGet(l.get(), at), t);
    }
}

// ---- sort mode ------------------------------------------------------------------------

TEST(SzListSortItems, SortsAnUnsortedListDroppingHoles)
{
    // The same unsorted list sorted three ways. When both bits are set, the case-sensitive order
    // applies.
    struct Case {
        int mode;
        std::vector<std::string> order;
    } cases[] = {
        {SLIB_SZLIST_SORT_CASE, Strings({"B", "a", "c"})},
        {SLIB_SZLIST_SORT_NOCASE, Strings({"a", "B", "c"})},
        {SLIB_SZLIST_SORT_CASE | SLIB_SZLIST_SORT_NOCASE, Strings({"B", "a", "c"})},  // bit 1 wins
    };
    for (const auto &c : cases) {
        // Two holes among "c", "a", "B".
        List l(MakeList({nullptr, "c", nullptr, "a", "B"}, 0), true);
        const uint32_t freeBefore = l->cbFree;
        // Sorting drops the two holes, which returns their item words: free grows by 8.
        ASSERT_EQ(SLIBSzListSortItems(l.get(), c.mode), 0);
        EXPECT_EQ(Contents(l.get()), c.order) << c.mode;
        // The mode word stores the value as given, so both bits together are stored as 0x11.
        EXPECT_EQ(l->sortMode, static_cast<uint32_t>(c.mode));
        EXPECT_EQ(l->cbFree, freeBefore + 8);
        EXPECT_TRUE(WellFormed(l.get()));
    }
}

TEST(SzListSortItems, ASortedListOnlyChangesItsModeValue)
{
    List l(MakeList({"B", "a", "c"}, SLIB_SZLIST_SORT_CASE), true);
    // Switching a sorted list to the other sort mode only rewrites the mode word. "B", "a", "c"
    // keep their case-sensitive order.
    ASSERT_EQ(SLIBSzListSortItems(l.get(), SLIB_SZLIST_SORT_NOCASE), 0);
    EXPECT_EQ(l->sortMode, 0x10u);
    EXPECT_THAT(Contents(l.get()), ElementsAre("B", "a", "c"));
    ASSERT_EQ(SLIBSzListSortItems(l.get(), 0), 0);
    EXPECT_EQ(l->sortMode, 0u);
    // With mode 0 the list is unsorted again: "0" would sort first by strcmp, but it is appended
    // at index 3.
    ASSERT_EQ(SLIBSzListPush(l.pp(), "0"), 3);  // unsorted again: appended
}

TEST(SzListSortItems, RejectsNullAndUnknownModes)
{
    List l;
    // None of these values is accepted, and a rejected call leaves the mode word at 0.
    for (int mode : {2, 0x20, 0x1000, -1}) {
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBSzListSortItems(l.get(), mode), -1) << mode;
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        EXPECT_EQ(l->sortMode, 0u);
    }
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzListSortItems(nullptr, 1), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// ---- union ---------------------------------------------------------------------------

TEST(SzListOr, EachPairingOfSortModes)
{
    constexpr int C = SLIB_SZLIST_SORT_CASE;
    // Results as the cases show them. An in-place union drops the list's holes and keeps its own
    // duplicates. It adds each of other's strings only if not already present, so "c" is added
    // once and "a" is skipped. A sorted list merges and keeps its mode. Each fresh result here has
    // mode 0 and leaves the list unchanged; in "unsorted+sorted new" the other's "a", "c" come
    // first. Case-sorted combined with unsorted is accepted.
    struct Case {
        const char *name;
        std::vector<const char *> list;
        int listMode;
        std::vector<const char *> other;
        int otherMode;
        bool fresh;
        std::vector<std::string> result;
        uint32_t resultMode;
    } cases[] = {
        {"unsorted", {"a", nullptr, "b", "a"}, 0, {"b", "c", "c", nullptr, "a", "d"}, 0, false,
         Strings({"a", "b", "a", "c", "d"}), 0},
        {"unsorted new", {"a", nullptr, "b", "a"}, 0, {"b", "c", "c", nullptr, "a", "d"}, 0, true,
         Strings({"a", "b", "a", "c", "d"}), 0},
        {"sorted+unsorted", {"a", "c"}, C, {"d", "b", "a", "b"}, 0, false, Strings({"a", "b", "c", "d"}), 1},
        {"sorted+unsorted new", {"a", "c"}, C, {"d", "b", "a", "b"}, 0, true, Strings({"a", "c", "d", "b"}), 0},
        {"unsorted+sorted", {"z", "b", nullptr, "a", "z"}, 0, {"a", "c"}, C, false,
         Strings({"z", "b", "z", "a", "c"}), 0},
        {"unsorted+sorted new", {"z", "b", nullptr, "a", "z"}, 0, {"a", "c"}, C, true,
         Strings({"a", "c", "z", "b", "z"}), 0},
        {"both sorted", {"a", "c", "e"}, C, {"b", "c", "d", "f"}, C, false, Strings({"a", "b", "c", "d", "e", "f"}),
         1},
        {"both sorted new", {"a", "c", "e"}, C, {"b", "c", "d", "f"}, C, true,
         Strings({"a", "b", "c", "d", "e", "f"}), 0},
        {"nocase", {"a", "C"}, SLIB_SZLIST_SORT_NOCASE, {"A", "b", "c"}, SLIB_SZLIST_SORT_NOCASE, false,
         Strings({"a", "b", "C"}), 0x10},
        {"nocase+unsorted", {"a", "C"}, SLIB_SZLIST_SORT_NOCASE, {"B", "A", "b", "c"}, 0, false,
         Strings({"a", "B", "C"}), 0x10},
        {"empty other", {"a"}, 0, {}, C, false, Strings({"a"}), 0},
    };
    for (const auto &c : cases) {
        List l(MakeList(c.list, c.listMode), true);
        List o(MakeList(c.other, c.otherMode), true);
        const std::vector<std::string> listBefore = Contents(l.get());
        const std::vector<std::string> otherBefore = Contents(o.get());
        // The NEW flag asks for a separate result block instead of changing the list.
        PSLIBSZLIST r = PslSLIBSzListOr(l.pp(), o.get(), c.fresh ? SLIB_SZLIST_OR_NEW : 0);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(Contents(r), c.result) << c.name;
        EXPECT_EQ(r->sortMode, c.resultMode) << c.name;
        EXPECT_TRUE(WellFormed(r)) << c.name;
        EXPECT_EQ(Contents(o.get()), otherBefore) << c.name;
        // A fresh result is a separate block that the test frees itself. The list's content must
        // be untouched.
        if (c.fresh) {
            EXPECT_NE(r, l.get());
            EXPECT_EQ(Contents(l.get()), listBefore) << c.name;
            SLIBSzListFree(r);
        } else {
            // In place, the result is the list's current block, which l tracks through pp even if
            // the union moved it.
            EXPECT_EQ(r, l.get()) << c.name;
        }
    }
}

TEST(SzListOr, NewResultIsSizedFromBothUsedParts)
{
    List l, o;
    const std::string a(300, 'a'), b(300, 'b');
    SLIBSzListPush(l.pp(), a.c_str());
    SLIBSzListPush(o.pp(), b.c_str());
    List r(PslSLIBSzListOr(l.pp(), o.get(), SLIB_SZLIST_OR_NEW), true);
    ASSERT_NE(r.get(), nullptr);
    // Each source uses 24 + 4 + 301 = 329 bytes, and the new block's total is their sum, 658. That
    // includes both headers, although the result holds one.
    EXPECT_EQ(r->cbTotal, 2u * (24 + 4 + 301));
    EXPECT_THAT(Contents(r.get()), ElementsAre(a, b));
    // o uses 329 bytes and the empty list 24, so 353 falls below the 512-byte minimum.
    List small(PslSLIBSzListOr(o.pp(), List().get(), SLIB_SZLIST_OR_NEW), true);
    EXPECT_EQ(small->cbTotal, 512u);
}

TEST(SzListOr, InPlaceGrowsAndMayMove)
{
    List l, o;
    // Twenty 20-byte strings (21 with the zero) plus item words exceed 488, so l has already grown
    // before the union.
    for (int i = 0; i < 20; ++i) SLIBSzListPush(l.pp(), std::string(20, static_cast<char>('a' + i)).c_str());
    for (int i = 0; i < 40; ++i) SLIBSzListPush(o.pp(), std::string(30, static_cast<char>('A' + i)).c_str());
    // All 60 strings are distinct: other's strings are 30 characters long, so even where the
    // letters coincide they differ from the list's.
    const size_t want = 60;
    PSLIBSZLIST r = PslSLIBSzListOr(l.pp(), o.get(), 0);
    ASSERT_EQ(r, l.get());
    EXPECT_EQ(r->nItem, want);
    EXPECT_GT(r->cbTotal, 512u);
    EXPECT_TRUE(WellFormed(r));
}

TEST(SzListOr, WithItselfDropsOnlyHoles)
{
    for (int mode : {0, SLIB_SZLIST_SORT_CASE}) {
        List l(MakeList({"b", nullptr, "a", "b"}, mode), true);
        // The same list as both arguments: nothing new is added, the list's own duplicate "b"
        // stays, and only holes go.
        PSLIBSZLIST r = PslSLIBSzListOr(l.pp(), l.get(), 0);
        ASSERT_EQ(r, l.get());
        if (mode == 0) {
            EXPECT_THAT(Contents(r), ElementsAre("b", "a", "b"));
        } else {
            EXPECT_THAT(Contents(r), ElementsAre("a", "b", "b"));
        }
    }
}

TEST(SzListOr, RejectsNullAndDifferentSortModes)
{
    List l(MakeList({"a"}, SLIB_SZLIST_SORT_CASE), true);
    List o(MakeList({"b"}, SLIB_SZLIST_SORT_NOCASE), true);
    PSLIBSZLIST none = nullptr;
    // Cases: null pointer-to-list, null list, null other, and a case-sorted list against a
    // case-insensitive one. Each is tried with and without the NEW flag.
    struct Case {
        PSLIBSZLIST *pp;
        const SLIBSZLIST *other;
    } cases[] = {{nullptr, o.get()}, {&none, o.get()}, {l.pp(), nullptr}, {l.pp(), o.get()}};
    for (const auto &c : cases) {
        for (int flags : {0, SLIB_SZLIST_OR_NEW}) {
            SLIBErrSetCode(0);
            EXPECT_EQ(PslSLIBSzListOr(c.pp, c.other, flags), nullptr);
            EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        }
    }
    EXPECT_THAT(Contents(l.get()), ElementsAre("a"));
}

// ---- out of memory -----------------------------------------------------------------

TEST(SzListMemory, FailedAllocationAndGrowthLeaveTheListAsItWas)
{
    // The lambda's return value says which step failed: 1 to 4, or 0 when all held. CaptureSyslog
    // reports whether it ran, that exit code and any syslog messages.
    auto run = testsupport::CaptureSyslog([] {
        // Caps the address space at 64 MiB so that large requests fail for lack of memory.
        testsupport::LimitAddressSpace(64u << 20);
        // An INT_MAX-byte block cannot be had under the cap and must fail with the out-of-memory
        // code.
        if (PslSLIBSzListAlloc(INT_MAX) != nullptr || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) return 1;
        PSLIBSZLIST l = PslSLIBSzListAlloc(0);
        if (l == nullptr || SLIBSzListPush(&l, "keep") != 0) return 2;
        PSLIBSZLIST const before = l;
        SLIBErrSetCode(0);
        // 200000000 item words need about 800 MB. That is within the 32-bit sizes, so the failure
        // is the allocation, not the size check.
        if (SLIBSzListInsert(&l, 200000000, "x") != -1 || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) return 3;
        // The list must be untouched: same block, one item, and 479 = 488 - 4 - 5 for "keep".
        if (l != before || l->nItem != 1 || l->cbFree != 479 || std::strcmp(SLIBSzListGet(l, 0), "keep") != 0)
            return 4;
        SLIBSzListFree(l);
        return 0;
    });
    // Without the isolation the capture needs, the test is skipped rather than failed.
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(run.exitCode, 0);
    // Neither failure may write to syslog.
    EXPECT_TRUE(run.messages.empty());
}

// ---- randomized comparison with a vector --------------------------------------------

struct ModelItem {
    // Marks an item that Insert created as a gap. Its string stays empty.
    bool hole;
    std::string s;
};

class SzListRandom : public ::testing::Test {
protected:
    // A fixed seed makes every run walk the same sequence, so a failure reproduces at the same
    // step.
    std::mt19937 rng{20240613};

    std::string RandomString()
    {
        // One string in 20 is empty and one in 20 is long. The rest are 0 to 11 characters, so
        // short ones can be empty too.
        const int kind = Pick(20);
        // Long strings of 200 to 1099 bytes are what force growth from a 512-byte block.
        const size_t len = kind == 0 ? 0 : kind == 1 ? 200 + Pick(900) : Pick(12);
        std::string s;
        // A small alphabet mixing cases makes duplicates and case-insensitively equal strings
        // frequent.
        for (size_t i = 0; i < len; ++i) s += "abcAB"[Pick(5)];
        return s;
    }
    // Reduces the generator modulo n, so n must be positive. Each caller passes a constant or a
    // count it has checked.
    int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    // Counts the string bytes a compacted block would hold: each non-hole string with its zero,
    // plus one for the first string if it is empty. For "", hole, "ab" that is 2 + 3 = 5.
    static uint64_t LiveBytes(const std::vector<ModelItem> &m)
    {
        uint64_t live = 0;
        bool first = true;
        for (const auto &it : m) {
            if (it.hole) continue;
            live += it.s.size() + 1 + (first && it.s.empty() ? 1 : 0);
            first = false;
        }
        return live;
    }

    // Free bytes after storing `added` string bytes and reaching `count`
    // items: by subtraction without growth, else from the compacted size.
    static void ExpectFree(const SLIBSZLIST *l, uint32_t total0, uint32_t free0, uint64_t spent,
                           uint64_t compacted, const char *what)
    {
        // Without growth, free space must drop by exactly what the operation spent.
        if (l->cbTotal == total0) {
            EXPECT_EQ(l->cbFree, free0 - spent) << what;
            return;
        }
        // With growth, the expected total is total0 doubled at least once, and further until the
        // compacted content fits. Free space is what compaction leaves.
        uint64_t t = total0;
        do t *= 2;
        while (t < compacted);
        EXPECT_EQ(l->cbTotal, t) << what;
        EXPECT_EQ(l->cbFree, t - compacted) << what;
        // A growth is only allowed when the old free space could not cover the cost.
        EXPECT_LT(free0, spent) << what << ": grew without need";
    }
};

TEST_F(SzListRandom, UnsortedMatchesAVectorOfStrings)
{
    List l;
    std::vector<ModelItem> m;
    int growths = 0;
    size_t maxN = 0;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t total0 = l->cbTotal, free0 = l->cbFree, top0 = l->offStrTop;
        const uint64_t live0 = LiveBytes(m);
        const int op = Pick(100);
        const int n = static_cast<int>(m.size());
        // Operation split: 0..34 push, 35..49 insert anywhere, 50..61 remove (or insert when
        // empty), 62..81 set, otherwise find below 97. At 97 the list is rarely cleared or
        // restarted, and 98..99 do nothing.
        if (op < 50 || (op < 62 && n == 0)) {
            const std::string s = RandomString();
            // Pick(n + 4) can choose up to three past the end, creating holes.
            const int idx = op < 35 ? n : Pick(n + 4);
            ASSERT_EQ(op < 35 ? SLIBSzListPush(l.pp(), s.c_str()) : SLIBSzListInsert(l.pp(), idx, s.c_str()), idx);
            const int holes = idx > n ? idx - n : 0;
            if (idx < n) {
                m.insert(m.begin() + idx, ModelItem{false, s});
            } else {
                m.resize(static_cast<size_t>(idx), ModelItem{true, ""});
                m.push_back({false, s});
            }
            // An empty string stored while the top is still at the block's end would meet the
            // marker, so it costs one more byte.
            const uint64_t extra = s.empty() && top0 == total0 ? 1 : 0;
            // With no live strings before, the new "" would be the first string after a compaction
            // and costs its extra byte there.
            const uint64_t extraGrown = s.empty() && live0 == 0 ? 1 : 0;
            // The cost is the string, its zero, and item words for it and any holes. The compacted
            // size is the header, all item words after the insert, the live bytes, and the new
            // string.
            ExpectFree(l.get(), total0, free0, s.size() + 1 + 4 * (1 + holes) + extra,
                       24 + 4 * m.size() + live0 + s.size() + 1 + extraGrown, "insert");
        } else if (op < 62) {
            const int idx = Pick(n);
            ASSERT_STREQ(SzSLIBSzListRemove(l.get(), idx), m[static_cast<size_t>(idx)].s.c_str());
            m.erase(m.begin() + idx);
            // Removal gives back only the item word, never string bytes.
            EXPECT_EQ(l->cbFree, free0 + 4);
        } else if (op < 82 && n > 0) {
            const int idx = Pick(n);
            const std::string s = RandomString();
            ModelItem &it = m[static_cast<size_t>(idx)];
            // Set writes in place only over a string at least as long. A hole always takes new
            // bytes.
            const bool inPlace = !it.hole && s.size() <= it.s.size();
            const uint64_t extra = s.empty() && top0 == total0 ? 1 : 0;
            const uint64_t extraGrown = s.empty() && live0 == 0 ? 1 : 0;
            ASSERT_EQ(SLIBSzListSet(l.pp(), idx, s.c_str()), idx);
            it = {false, s};
            if (inPlace) {
                EXPECT_EQ(l->cbFree, free0);
            } else {
                ExpectFree(l.get(), total0, free0, s.size() + 1 + extra,
                           24 + 4 * m.size() + live0 + s.size() + 1 + extraGrown, "set");
            }
        } else if (op < 97) {
            // Half the queries repeat a stored string so that hits are common.
            const std::string s = n > 0 && Pick(2) ? m[static_cast<size_t>(Pick(n))].s : RandomString();
            int want = -1;
            // The model's answer is the first exact match. Holes never match, not even "".
            for (int i = 0; i < n && want < 0; ++i) {
                if (!m[static_cast<size_t>(i)].hole && m[static_cast<size_t>(i)].s == s) want = i;
            }
            EXPECT_EQ(SLIBSzListFind(l.get(), s.c_str()), want);
        } else if (op < 98 && Pick(6) == 0) {
            ASSERT_EQ(SLIBSzListRemoveAll(l.get()), 0);
            m.clear();
        } else if (op < 98 && Pick(3) == 0) {
            // Frees the block and puts a fresh one behind the List. continue skips this step's
            // checks and the growth count, which would see the changed total.
            SLIBSzListFree(*l.pp());  // start over small, so that growth keeps happening
            *l.pp() = PslSLIBSzListAlloc(0);
            m.clear();
            continue;
        }
        // Counts the steps whose total changed, that is, the growths.
        growths += l->cbTotal != total0;
        maxN = std::max(maxN, m.size());
        ASSERT_EQ(l->nItem, m.size()) << step;
        for (size_t i = 0; i < m.size(); ++i) {
            ASSERT_EQ(IsHole(l.get(), static_cast<int>(i)), m[i].hole) << step << " item " << i;
            ASSERT_EQ(SLIBSzListGet(l.get(), static_cast<int>(i)), m[i].s) << step << " item " << i;
        }
        ASSERT_TRUE(WellFormed(l.get())) << step;
    }
    // The walk did exercise growth and long item moves.
    EXPECT_GE(growths, 15);
    // At least 100 items at once means inserts and removes moved many item words.
    EXPECT_GE(maxN, 100u);
}

TEST_F(SzListRandom, SortedListsStaySortedAndHoldTheSameStrings)
{
    for (int mode : {SLIB_SZLIST_SORT_CASE, SLIB_SZLIST_SORT_NOCASE}) {
        const int steps = mode == SLIB_SZLIST_SORT_CASE ? 3000 : 300;  // each ICU comparison is costly
        // Compares with the function that matches the list's mode: strcmp or the UTF-8
        // case-insensitive comparison.
        auto cmp = [mode](const std::string &a, const std::string &b) {
            return mode == SLIB_SZLIST_SORT_CASE ? std::strcmp(a.c_str(), b.c_str())
                                                 : SLIBUnicodeUTF8StrCaseCmp(a.c_str(), b.c_str());
        };
        List l;
        ASSERT_EQ(SLIBSzListSortItems(l.get(), mode), 0);
        // Order in m does not matter. It is compared only after sorting.
        std::vector<std::string> m;  // as a multiset
        for (int step = 0; step < steps; ++step) {
            const int op = Pick(100);
            const int n = static_cast<int>(m.size());
            const std::string s = RandomString();
            if (op < 45 || n == 0) {
                // The index Push returns must hold exactly the pushed bytes.
                const int at = SLIBSzListPush(l.pp(), s.c_str());
                ASSERT_GE(at, 0);
                ASSERT_EQ(SLIBSzListGet(l.get(), at), s);
                m.push_back(s);
            } else if (op < 60) {
                const int idx = Pick(n);
                // The removed string is copied at once, and one equal copy is erased from the
                // model.
                const std::string gone = SzSLIBSzListRemove(l.get(), idx);
                m.erase(std::find(m.begin(), m.end(), gone));
            } else if (op < 80) {
                const int idx = Pick(n);
                const std::string old = SLIBSzListGet(l.get(), idx);
                const int at = SLIBSzListSet(l.pp(), idx, s.c_str());
                ASSERT_GE(at, 0);
                // The returned index must hold a string equal to s under the mode's comparison.
                // Among equal strings it need not be the one just written.
                ASSERT_EQ(cmp(SLIBSzListGet(l.get(), at), s), 0);
                *std::find(m.begin(), m.end(), old) = s;
            } else {
                const std::string q = Pick(2) ? m[static_cast<size_t>(Pick(n))] : s;
                const int at = mode == SLIB_SZLIST_SORT_CASE ? SLIBSzListFind(l.get(), q.c_str())
                                                             : SLIBSzListCaseFind(l.get(), q.c_str());
                // A hit is expected exactly when some stored string compares equal to the query.
                const bool present =
                    std::any_of(m.begin(), m.end(), [&](const std::string &x) { return cmp(x, q) == 0; });
                ASSERT_EQ(at >= 0, present) << q;
                if (at >= 0) {
                    ASSERT_EQ(cmp(SLIBSzListGet(l.get(), at), q), 0);
                }
            }
            const std::vector<std::string> got = Contents(l.get());
            // Adjacent strings must never be out of order under the mode's comparison.
            for (size_t i = 1; i < got.size(); ++i) ASSERT_LE(cmp(got[i - 1], got[i]), 0) << step;
            // Both sides are sorted bytewise, so the list and the model must hold the same
            // multiset of exact strings.
            std::vector<std::string> a = got, b = m;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            ASSERT_EQ(a, b) << step;
            ASSERT_TRUE(WellFormed(l.get())) << step;
        }
    }
}

}  // namespace
