// String hash: hash function, slot walks, room check and rebuild, output as
// settings lines, and a randomized comparison with std::map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/szlist.h"
#include "sz_test_support.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using sztest::Contents;
using sztest::Hash;
using sztest::List;

// The test's own statement of the hash function.
uint32_t RefHome(const std::string &key, uint32_t nSlot)
{
    // Each group of four key bytes is read as a big-endian word, with missing tail bytes counting
    // as zero, and the words are summed modulo 2^32. "a" gives 0x61000000 and home 2 of 31.
    // "abcde" adds "abcd" to "e" padded with zeros. Eight 0xFF bytes wrap to 0xFFFFFFFE, home 2.
    // An empty key sums to 0.
    uint32_t sum = 0;
    for (size_t i = 0; i < key.size(); i += 4) {
        uint32_t w = 0;
        for (size_t j = 0; j < 4; ++j) {
            const uint32_t byte = i + j < key.size() ? static_cast<unsigned char>(key[i + j]) : 0;
            w = (w << 8) | byte;
        }
        sum += w;
    }
    return sum % nSlot;
}

std::vector<uint32_t> Header(const SLIBSZHASH *h)
{
    // Fields come in the order the ElementsAre checks expect: area size, free bytes, slot count,
    // live items, next free offset.
    return {h->cbArea, h->cbFree, h->nSlot, h->nItem, h->offNext};
}

// Slots are only read here; the const_cast lets const hashes reach SLIBSzHashSlots.
const SLIBSZHASH_SLOT &Slot(const SLIBSZHASH *h, int i) { return SLIBSzHashSlots(const_cast<PSLIBSZHASH>(h))[i]; }

// Key in slot i, or "-" for an empty slot and "~" for a removed one.
std::string SlotKey(const SLIBSZHASH *h, int i)
{
    // A zero key offset means no live key. A removed slot keeps its value offset, and that is what
    // tells it apart from a never-used slot.
    const SLIBSZHASH_SLOT &s = Slot(h, i);
    if (s.offKey != 0) return reinterpret_cast<const char *>(h) + s.offKey;
    return s.offValue != 0 ? "~" : "-";
}

// A 20-byte header, then 8 bytes per slot for one key offset and one value offset. For 31 slots
// that is 268, the first free offset of a fresh hash.
uint32_t AreaStart(uint32_t nSlot) { return 20 + 8 * nSlot; }

// Layout rules every hash keeps: the bookkeeping adds up, strings lie in the
// used part of the area, and every live key is reachable by the walk from
// its home slot (no empty slot, no second copy of it on the way).
::testing::AssertionResult WellFormed(const SLIBSZHASH *h)
{
    const auto *b = reinterpret_cast<const char *>(h);
    const uint32_t start = AreaStart(h->nSlot);
    // Every byte of the area is either used, below offNext, or free. After storing "ab" and "x" in
    // a fresh hash, 268 + 512 - 507 gives 273.
    if (h->offNext != start + h->cbArea - h->cbFree)
        return ::testing::AssertionFailure() << "next free " << h->offNext << " disagrees with free bytes";
    uint32_t live = 0;
    // An offset counts only if it lies in the written part of the area and a NUL ends its string
    // before offNext.
    auto inUse = [&](uint32_t off) {
        return off >= start && off < h->offNext && std::memchr(b + off, 0, h->offNext - off) != nullptr;
    };
    for (uint32_t i = 0; i < h->nSlot; ++i) {
        const SLIBSZHASH_SLOT &s = Slot(h, static_cast<int>(i));
        if (s.offKey == 0) continue;
        ++live;
        if (!inUse(s.offKey) || !inUse(s.offValue))
            return ::testing::AssertionFailure() << "slot " << i << " points outside the used area";
        const std::string key = b + s.offKey;
        // Walks forward from the key's home slot, wrapping past the last slot, as a lookup would.
        // A slot with both offsets zero would end a lookup there. A removed slot, whose value
        // offset is kept, lets the walk go on.
        for (uint32_t j = RefHome(key, h->nSlot); j != i; j = (j + 1) % h->nSlot) {
            const SLIBSZHASH_SLOT &t = Slot(h, static_cast<int>(j));
            if (t.offKey == 0 && t.offValue == 0)
                return ::testing::AssertionFailure() << "key " << key << " behind empty slot " << j;
            if (t.offKey != 0 && key == b + t.offKey)
                return ::testing::AssertionFailure() << "key " << key << " twice";
        }
    }
    // Each live slot is one item, so the two counts must match.
    if (live != h->nItem) return ::testing::AssertionFailure() << live << " live slots, count " << h->nItem;
    return ::testing::AssertionSuccess();
}

std::string Repeat(size_t n, char c = 'v') { return std::string(n, c); }

// ---- allocation and hash function -----------------------------------------------

TEST(SzHashAlloc, ThirtyOneSlotsAndAnAreaOfAtLeast512Bytes)
{
    struct Case {
        int asked;
        uint32_t area;
    } cases[] = {{0, 512}, {-3, 512}, {511, 512}, {1000, 1000}};
    // Asked sizes up to 512, including zero and negative ones, give a 512-byte area, while 1000 is
    // kept. In every case here the slot count is 31 and the next free offset is 268, the start of
    // the area.
    for (const auto &c : cases) {
        Hash h(c.asked);
        ASSERT_NE(h.get(), nullptr);
        EXPECT_THAT(Header(h.get()), ElementsAre(c.area, c.area, 31u, 0u, 268u));
        for (int i = 0; i < 31; ++i) EXPECT_EQ(SlotKey(h.get(), i), "-");
    }
    // Freeing null must simply return.
    SLIBSzHashFree(nullptr);
}

TEST(SzHashHome, BigEndianWordsSummedWithTheTailInTheHighBytes)
{
    struct Case {
        const char *key;
        uint32_t nSlot;
        uint32_t home;
    } cases[] = {
        {"", 31, 0},        {"a", 31, 2},        {"ab", 31, 12},          {"ba", 31, 26},
        {"abc", 31, 29},    {"abcd", 31, 5},     {"abcde", 31, 9},        {"\xff\xff\xff\xff\x01", 31, 15},
        {"\xff\xff\xff\xff\xff\xff\xff\xff", 31, 2},                      {"aaaabbbb", 31, 26},
        {"ab", 119, 76},    {"ba", 119, 110},    {"abcde", 471, 168},     {"aaabbbbb", 31, 27},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SLIBSzHashHome(c.key, c.nSlot), c.home) << c.key << " / " << c.nSlot;
        EXPECT_EQ(RefHome(c.key, c.nSlot), c.home) << c.key;
    }
    SLIBErrSetCode(0);
    // A null key returns home 0 and records the bad-parameter code 0x0D00. A slot count of zero
    // also returns 0; its code is left unchecked.
    EXPECT_EQ(SLIBSzHashHome(nullptr, 31), 0u);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    EXPECT_EQ(SLIBSzHashHome("a", 0), 0u);
}

// ---- set, get, remove ----------------------------------------------------------------

TEST(SzHashSetValue, StoresKeyThenValueAtTheNextFreeByte)
{
    Hash h;
    // "ab" lands in its home slot 12. Its key is at 268 and its value at 271, right after the
    // key's NUL. That uses five bytes, so free falls to 507 and the next offset to 273.
    ASSERT_EQ(SLIBSzHashSetValue(h.pp(), "ab", "x"), 12);
    EXPECT_EQ(Slot(h.get(), 12).offKey, 268u);
    EXPECT_EQ(Slot(h.get(), 12).offValue, 271u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(h.get()) + 268, "ab\0x\0", 5), 0);
    EXPECT_THAT(Header(h.get()), ElementsAre(512u, 507u, 31u, 1u, 273u));
    // "ba" has home 26 and is appended after "ab": key at 273, value at 276. That is six more
    // bytes, leaving 501 free.
    ASSERT_EQ(SLIBSzHashSetValue(h.pp(), "ba", "yz"), 26);
    EXPECT_EQ(Slot(h.get(), 26).offKey, 273u);
    EXPECT_EQ(Slot(h.get(), 26).offValue, 276u);
    EXPECT_THAT(Header(h.get()), ElementsAre(512u, 501u, 31u, 2u, 279u));
    EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), "ab"), "x");
    EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), "ba"), "yz");
    EXPECT_TRUE(WellFormed(h.get()));
}

TEST(SzHashSetValue, ReplacingAValue)
{
    struct Case {
        const char *value;
        bool inPlace;
    } cases[] = {{"", true}, {"xy", true}, {"abc", true}, {"abcd", false}};
    // Values no longer than the old "abc" overwrite it in place. "abcd" needs five bytes and goes
    // to the old next free offset, leaving the old value's bytes dead until a rebuild.
    for (const auto &c : cases) {
        Hash h;
        ASSERT_EQ(SLIBSzHashSetValue(h.pp(), "ab", "abc"), 12);
        const SLIBSZHASH_SLOT before = Slot(h.get(), 12);
        const uint32_t freeBefore = h->cbFree, nextBefore = h->offNext;
        ASSERT_EQ(SLIBSzHashSetValue(h.pp(), "ab", c.value), 12) << c.value;
        EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), "ab"), c.value);
        EXPECT_EQ(h->nItem, 1u);
        EXPECT_EQ(Slot(h.get(), 12).offKey, before.offKey);
        const uint32_t len = static_cast<uint32_t>(std::strlen(c.value));
        if (c.inPlace) {
            EXPECT_EQ(Slot(h.get(), 12).offValue, before.offValue) << c.value;
            EXPECT_EQ(h->cbFree, freeBefore);
        } else {
            EXPECT_EQ(Slot(h.get(), 12).offValue, nextBefore) << c.value;
            EXPECT_EQ(h->cbFree, freeBefore - len - 1);
        }
        EXPECT_TRUE(WellFormed(h.get()));
    }
}

TEST(SzHashSetValue, NullArgumentsFailWithoutACode)
{
    Hash h;
    PSLIBSZHASH none = nullptr;
    // The code is set first to show that these null-argument failures leave it as it was.
    SLIBErrSetCode(SLIB_ERR_OPEN);
    EXPECT_EQ(SLIBSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(SLIBSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(SLIBSzHashSetValue(h.pp(), nullptr, "v"), -1);
    EXPECT_EQ(SLIBSzHashSetValue(h.pp(), "k", nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0900u);
    EXPECT_EQ(h->nItem, 0u);
}

// Keys aaaabbbb, bbbbaaaa, aaabbbba and ba share home slot 26; z, ak and bc
// share slot 30, the last one, so their walk wraps to slot 0.
TEST(SzHashSlots, WalkRemovedSlotsAndWrapping)
{
    enum Op { kSet, kRemove };
    struct Step {
        Op op;
        const char *key;
        int slot;  // slot set into / removed from
    } steps[] = {
        {kSet, "aaaabbbb", 26}, {kSet, "bbbbaaaa", 27}, {kSet, "aaabbbba", 28}, {kSet, "ba", 29},
        {kSet, "z", 30},        {kSet, "ak", 0},        {kSet, "bc", 1},
        {kRemove, "bbbbaaaa", 27},
        {kSet, "bbbbaaaa", 27},  // the removed slot on its walk is reused
        {kRemove, "aaaabbbb", 26},
        {kSet, "aaaabbbb", 2},   // but not a removed slot at the home slot itself
        {kSet, "aaabbbbb", 3},   // home 27: walks past live slots and the wrap
    };
    // Four keys share home 26 and fill slots 26 to 29 in order. z, ak and bc share home 30, so ak
    // and bc wrap to slots 0 and 1.
    Hash h;
    std::map<std::string, std::string> live;
    for (const auto &s : steps) {
        if (s.op == kSet) {
            const std::string value = std::string("v-") + s.key;
            EXPECT_EQ(SLIBSzHashSetValue(h.pp(), s.key, value.c_str()), s.slot) << s.key;
            live[s.key] = value;
        } else {
            // Removal keeps the value offset in the slot. That marks the slot as removed rather
            // than empty, so walks through it still reach keys placed beyond it.
            const uint32_t valueOff = Slot(h.get(), s.slot).offValue;
            EXPECT_STREQ(SzSLIBSzHashRemoveKey(h.get(), s.key), ("v-" + std::string(s.key)).c_str());
            EXPECT_EQ(SlotKey(h.get(), s.slot), "~");
            EXPECT_EQ(Slot(h.get(), s.slot).offValue, valueOff);
            live.erase(s.key);
        }
        // After every step each live key must still be found, including keys whose walk crosses a
        // removed slot.
        for (const auto &[k, v] : live) EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), k.c_str()), v.c_str()) << k;
        EXPECT_EQ(h->nItem, live.size());
        EXPECT_TRUE(WellFormed(h.get()));
    }
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), "aaaaaaaa"), nullptr);  // walks the whole run, then the empty slot
}

TEST(SzHashGetValue, AbsentKeyIsNoError)
{
    Hash h;
    SLIBSzHashSetValue(h.pp(), "a", "1");
    SLIBErrSetCode(SLIB_ERR_OPEN);
    // A missing key, "" included, gives null with no error recorded. The earlier code 0x0900
    // survives and nothing is removed.
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), "b"), nullptr);
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), ""), nullptr);
    EXPECT_EQ(SzSLIBSzHashRemoveKey(h.get(), "b"), nullptr);
    EXPECT_EQ(SLIBErrGet(), 0x0900u);
    EXPECT_EQ(h->nItem, 1u);

    // Each lambda passes one null argument, and both get and remove record 0x0D00 for it.
    for (auto call : {+[](PSLIBSZHASH p) { return SzSLIBSzHashGetValue(p, nullptr); },
                      +[](PSLIBSZHASH) { return SzSLIBSzHashGetValue(nullptr, "a"); },
                      +[](PSLIBSZHASH p) { return SzSLIBSzHashRemoveKey(p, nullptr); },
                      +[](PSLIBSZHASH) { return SzSLIBSzHashRemoveKey(nullptr, "a"); }}) {
        SLIBErrSetCode(0);
        EXPECT_EQ(call(h.get()), nullptr);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
}

TEST(SzHashSetValue, EmptyKeyAndValue)
{
    Hash h;
    // "" hashes to slot 0 and costs two bytes, the key's NUL and the value's. Free drops from 512
    // to 510, and after removal the key is not found.
    ASSERT_EQ(SLIBSzHashSetValue(h.pp(), "", ""), 0);
    EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), ""), "");
    EXPECT_EQ(h->cbFree, 510u);
    EXPECT_STREQ(SzSLIBSzHashRemoveKey(h.get(), ""), "");
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), ""), nullptr);
}

TEST(SzHashRemoveKey, KeyIsGoneFromEnumerationAndMayComeBackElsewhere)
{
    Hash h;
    for (const char *k : {"aaaabbbb", "bbbbaaaa", "x"}) SLIBSzHashSetValue(h.pp(), k, "v");
    ASSERT_STREQ(SzSLIBSzHashRemoveKey(h.get(), "aaaabbbb"), "v");
    // A null list asks only for the count, which excludes the removed key.
    EXPECT_EQ(SLIBSzHashEnumKey(h.get(), nullptr), 2);
    List l;
    ASSERT_EQ(SLIBSzHashEnumKey(h.get(), l.pp()), 2);
    EXPECT_THAT(Contents(l.get()), ElementsAre("bbbbaaaa", "x"));  // slots 27 and 29
    // Home 26 is now a removed slot, which a set does not reuse, and 27 holds bbbbaaaa. The walk
    // therefore ends at the empty slot 28.
    EXPECT_EQ(SLIBSzHashSetValue(h.pp(), "aaaabbbb", "w"), 28);  // was 26
}

TEST(SzHashRemoveAll, LiveSlotsBecomeRemovedSlots)
{
    Hash h;
    SLIBSzHashSetValue(h.pp(), "ab", "1");
    SLIBSzHashSetValue(h.pp(), "ba", "2");
    SLIBSzHashSetValue(h.pp(), "z", "3");
    SzSLIBSzHashRemoveKey(h.get(), "z");
    ASSERT_EQ(SLIBSzHashRemoveAll(h.get()), 0);
    // RemoveAll resets the area: free goes back to 512, next to 268, and the item count to zero.
    EXPECT_THAT(Header(h.get()), ElementsAre(512u, 512u, 31u, 0u, 268u));
    for (int i = 0; i < 31; ++i) {
        // The live slots 12 and 26 become removed slots, and slot 30, removed before, stays that
        // way.
        EXPECT_EQ(SlotKey(h.get(), i), (i == 12 || i == 26 || i == 30) ? "~" : "-") << i;
    }
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), "ab"), nullptr);
    // Home 12 is a removed slot, so "ab" goes to 13. Its key is written at 268 because the area
    // starts over.
    EXPECT_EQ(SLIBSzHashSetValue(h.pp(), "ab", "again"), 13);  // not its removed home slot
    EXPECT_EQ(Slot(h.get(), 13).offKey, 268u);
    EXPECT_TRUE(WellFormed(h.get()));
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzHashRemoveAll(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// ---- room check and rebuild ---------------------------------------------------------

TEST(SzHashRoom, SlotsGrowAsFourNMinusFiveWhenLessThanAQuarterIsFree)
{
    struct Case {
        int keys;
        uint32_t slots;
    } cases[] = {{24, 31}, {25, 119}, {90, 119}, {91, 471}, {354, 471}, {355, 1879}};
    for (const auto &c : cases) {
        // A 64 KiB area keeps the room check from triggering, so only the slot rule takes effect.
        Hash h(1 << 16);
        for (int i = 0; i < c.keys; ++i) {
            const std::string k = "key" + std::to_string(i);
            ASSERT_GE(SLIBSzHashSetValue(h.pp(), k.c_str(), "v"), 0);
        }
        EXPECT_EQ(h->nSlot, c.slots) << c.keys;
        EXPECT_EQ(h->cbArea, 1u << 16) << c.keys;  // room enough: only the slots changed
        EXPECT_EQ(h->nItem, static_cast<uint32_t>(c.keys));
        EXPECT_TRUE(WellFormed(h.get()));
    }
}

// The rebuild walks the old slots in order, so the new slot of each key
// depends on the old layout; the area is repacked in that order too.
TEST(SzHashRoom, RebuildInsertsInOldSlotOrder)
{
    Hash h;
    std::vector<std::string> keys = {"aaaabbbb", "bbbbaaaa", "aaabbbba", "ba", "z", "ak", "bc"};
    // Pads the keys to 24, so the next insert is the 25th and triggers growth to 119 slots.
    for (int i = 0; keys.size() < 24; ++i) keys.push_back("k" + std::to_string(i * 7));
    for (const auto &k : keys) ASSERT_GE(SLIBSzHashSetValue(h.pp(), k.c_str(), k.c_str()), 0);
    ASSERT_EQ(h->nSlot, 31u);
    std::vector<std::string> oldOrder;
    for (int i = 0; i < 31; ++i) {
        if (Slot(h.get(), i).offKey != 0) oldOrder.push_back(SlotKey(h.get(), i));
    }
    oldOrder.push_back("new");

    // Models the rebuild. Old keys go in ascending slot order, then "new", each placed by linear
    // probing from its home among 119 slots. Each is written at the next offset counting from
    // AreaStart(119) = 972, and takes twice its key length plus two bytes, since the value equals
    // the key.
    std::vector<std::string> want(119, "-");
    std::vector<uint32_t> wantKeyOff(119, 0);
    uint32_t next = AreaStart(119);
    for (const auto &k : oldOrder) {
        uint32_t j = RefHome(k, 119);
        while (want[j] != "-") j = (j + 1) % 119;
        want[j] = k;
        wantKeyOff[j] = next;
        next += 2 * static_cast<uint32_t>(k.size() + 1);
    }
    const int slot = SLIBSzHashSetValue(h.pp(), "new", "new");
    ASSERT_EQ(h->nSlot, 119u);
    EXPECT_EQ(SlotKey(h.get(), slot), "new");
    for (int i = 0; i < 119; ++i) {
        EXPECT_EQ(SlotKey(h.get(), i), want[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(Slot(h.get(), i).offKey, wantKeyOff[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(h->offNext, next);
    // The 512-byte area had enough room, so only the slots grew.
    EXPECT_EQ(h->cbArea, 512u);
    EXPECT_TRUE(WellFormed(h.get()));
}

TEST(SzHashRoom, AreaGrowsByTheAverageEntryPerFreeSlotPlusTheNeed)
{
    // Keys k0, k1, ...: a value of length n costs n + 4 bytes with its key.
    struct Case {
        const char *name;
        std::vector<std::pair<int, size_t>> sets;  // key number, value length
        uint32_t area;
    } cases[] = {
        {"free equals need", {{0, 408}, {1, 96}}, 512 + 30 * 512 + 100},
        {"free one more than need", {{0, 407}, {1, 96}}, 512},
        {"truncated average", {{0, 96}, {1, 96}, {2, 96}, {3, 96}, {4, 96}, {5, 96}}, 512 + 26 * 102 + 100},
        {"first entry too big", {{0, 599}}, 512 + 31 * 603 + 603},
        {"longer replacement", {{0, 96}, {0, 500}}, 512 + 30 * 512 + 501},
        {"shorter replacement needs nothing", {{0, 600}, {0, 5}}, 512 + 31 * 604 + 604},
    };
    // Each key k0.. costs n + 4 bytes with its value. In "free equals need", 412 bytes used leave
    // 100, and the next entry needs exactly 100. A set fits without a rebuild only when free
    // exceeds need, so the area grows by 30 free slots times the average of 512 / 1, plus the
    // need. With 407 bytes used, 101 free suffices. Six 100-byte entries give an average of 512 /
    // 5 = 102 after truncation, with 26 free slots.
    for (const auto &c : cases) {
        Hash h;
        std::map<int, size_t> live;
        // A replacement needs only its value plus NUL. A 500-byte value needs 501 against 412
        // free, giving 512 + 30 * 512 + 501. A first entry of 603 bytes has no average, so its
        // need of 603 stands in for it across 31 free slots. A shorter replacement fits in place
        // and changes nothing.
        for (const auto &[k, len] : c.sets) {
            const std::string key = "k" + std::to_string(k);
            ASSERT_GE(SLIBSzHashSetValue(h.pp(), key.c_str(), Repeat(len).c_str()), 0) << c.name;
            live[k] = len;
        }
        EXPECT_EQ(h->cbArea, c.area) << c.name;
        EXPECT_EQ(h->nSlot, 31u) << c.name;
        for (const auto &[k, len] : live) {
            EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), ("k" + std::to_string(k)).c_str()), Repeat(len)) << c.name;
        }
        EXPECT_TRUE(WellFormed(h.get())) << c.name;
    }
}

TEST(SzHashRoom, RebuildDropsRemovedSlotsAndDeadBytes)
{
    Hash h;
    // a, b and c take 4 bytes each. The longer value for a appends 13 more and leaves "1" dead,
    // and removing b leaves a removed slot and two live items.
    SLIBSzHashSetValue(h.pp(), "a", "1");
    SLIBSzHashSetValue(h.pp(), "b", "2");
    SLIBSzHashSetValue(h.pp(), "c", "3");
    SLIBSzHashSetValue(h.pp(), "a", "longer value");  // "1" is dead
    SzSLIBSzHashRemoveKey(h.get(), "b");
    const std::string big = Repeat(600);
    // d needs 603 bytes against 487 free, so the area grows by 29 free slots times 512 / 2 = 256,
    // plus 603. The rebuild copies only a (15 bytes), c (4) and d.
    ASSERT_GE(SLIBSzHashSetValue(h.pp(), "d", big.c_str()), 0);
    const uint32_t area = 512 + 29 * 256 + 603;
    EXPECT_THAT(Header(h.get()), ElementsAre(area, area - (2 + 13) - (2 + 2) - 603, 31u, 3u,
                                             AreaStart(31) + 15 + 4 + 603));
    // The rebuild drops removed slots, so none remains.
    for (int i = 0; i < 31; ++i) EXPECT_NE(SlotKey(h.get(), i), "~") << i;
    EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), "a"), "longer value");
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), "b"), nullptr);
    EXPECT_TRUE(WellFormed(h.get()));
}

// Key and value may point into the block that the rebuild replaces.
TEST(SzHashRoom, ArgumentsFromTheSameHashSurviveTheRebuild)
{
    Hash h;
    for (int i = 0; i < 24; ++i) {
        const std::string k = "key" + std::to_string(i);
        SLIBSzHashSetValue(h.pp(), k.c_str(), ("value" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(h->nSlot, 31u);
    // This 25th insert rebuilds into 119 slots. Both its key and its value are strings read from
    // inside the block being replaced.
    ASSERT_GE(SLIBSzHashSetValue(h.pp(), SzSLIBSzHashGetValue(h.get(), "key3"), SzSLIBSzHashGetValue(h.get(), "key4")),
              0);
    EXPECT_EQ(h->nSlot, 119u);
    EXPECT_STREQ(SzSLIBSzHashGetValue(h.get(), "value3"), "value4");
    const std::string big = Repeat(5000);
    SLIBSzHashSetValue(h.pp(), "key5", big.c_str());
    const uint32_t areaBefore = h->cbArea;
    // key5's 5000-byte value is passed again for key6, and its need exceeds the free bytes. The
    // area is therefore rebuilt while the argument still points into the old one.
    ASSERT_GE(SLIBSzHashSetValue(h.pp(), "key6", SzSLIBSzHashGetValue(h.get(), "key5")), 0);
    EXPECT_GT(h->cbArea, areaBefore);  // the area was rebuilt under the value
    EXPECT_EQ(SzSLIBSzHashGetValue(h.get(), "key6"), big);
    EXPECT_TRUE(WellFormed(h.get()));
}

// ---- enumeration ----------------------------------------------------------------

TEST(SzHashEnumKey, KeysInSlotOrderOntoTheList)
{
    Hash h;
    for (const char *k : {"ba", "ab", "z", "a"}) SLIBSzHashSetValue(h.pp(), k, "v");  // slots 26, 12, 30, 2
    struct Case {
        int mode;
        std::vector<std::string> keys;
    } cases[] = {
        {0, {"pre", "a", "ab", "ba", "z"}},
        {SLIB_SZLIST_SORT_CASE, {"a", "ab", "ba", "pre", "z"}},
    };
    // Keys are appended after "pre" in slot order: a, ab, ba, z. A list set to sort with
    // SLIB_SZLIST_SORT_CASE places them in sorted order instead.
    for (const auto &c : cases) {
        List l;
        SLIBSzListSortItems(l.get(), c.mode);
        SLIBSzListPush(l.pp(), "pre");
        EXPECT_EQ(SLIBSzHashEnumKey(h.get(), l.pp()), 4);
        EXPECT_EQ(Contents(l.get()), c.keys);
        EXPECT_TRUE(sztest::WellFormed(l.get()));
    }
    // A null list only counts the keys.
    EXPECT_EQ(SLIBSzHashEnumKey(h.get(), nullptr), 4);
    Hash empty;
    List l;
    // An empty hash adds nothing and returns 0.
    EXPECT_EQ(SLIBSzHashEnumKey(empty.get(), l.pp()), 0);
    EXPECT_EQ(l->nItem, 0u);
}

TEST(SzHashEnumKey, ManyKeysGrowTheListOnce)
{
    Hash h;
    std::vector<std::string> inSlotOrder;
    // 300 keys grow the slots to 471. Enumeration must list the keys in the order read straight
    // from the slots.
    for (int i = 0; i < 300; ++i) SLIBSzHashSetValue(h.pp(), ("key" + std::to_string(i)).c_str(), "v");
    for (uint32_t i = 0; i < h->nSlot; ++i) {
        if (Slot(h.get(), static_cast<int>(i)).offKey != 0) inSlotOrder.push_back(SlotKey(h.get(), static_cast<int>(i)));
    }
    List l;
    ASSERT_EQ(SLIBSzHashEnumKey(h.get(), l.pp()), 300);
    EXPECT_EQ(Contents(l.get()), inSlotOrder);
    EXPECT_EQ(l->cbTotal, 4096u);
    EXPECT_TRUE(sztest::WellFormed(l.get()));
}

TEST(SzHashEnumKey, RejectsNullHashAndMissingList)
{
    Hash h;
    SLIBSzHashSetValue(h.pp(), "a", "1");
    PSLIBSZLIST none = nullptr;
    List l;
    SLIBErrSetCode(0);
    // A null hash, or a list pointer that holds null, fails with 0x0D00.
    EXPECT_EQ(SLIBSzHashEnumKey(nullptr, l.pp()), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzHashEnumKey(h.get(), &none), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

// ---- output as settings lines ------------------------------------------------------

class SzHashToFile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    Hash h;

    void SetUp() override
    {
        SLIBSzHashSetValue(h.pp(), "ba", "2");    // slot 26
        SLIBSzHashSetValue(h.pp(), "ab", "1");    // slot 12
        SLIBSzHashSetValue(h.pp(), "z", "x y");   // slot 30
        // "gone" is removed, so its slot becomes a removed slot that the writer must skip.
        SLIBSzHashSetValue(h.pp(), "gone", "-");
        SzSLIBSzHashRemoveKey(h.get(), "gone");
    }

    // Runs the writer on a fresh file; returns its result and the file.
    std::pair<int, std::string> Write(const char *section, const SLIBSZHASH *hash, const char *format)
    {
        // Opening with "w" truncates the file each time, so the text returned is only this call's
        // output.
        const std::string path = dir.file("out.conf");
        FILE *fp = std::fopen(path.c_str(), "w");
        const int rc = SLIBSzHashToFile(fp, section, hash, format);
        std::fclose(fp);
        return {rc, testsupport::ReadFile(path)};
    }
};

TEST_F(SzHashToFile, WritesLiveKeysInSlotOrder)
{
    struct Case {
        const char *section;
        const char *format;
        const char *text;
    } cases[] = {
        {"global", nullptr, "[global]\nab=1\nba=2\nz=x y\n"},
        {nullptr, nullptr, "ab=1\nba=2\nz=x y\n"},
        {nullptr, "%s = \"%s\"\n", "ab = \"1\"\nba = \"2\"\nz = \"x y\"\n"},
        {"s", "100%% %s=%s\n", "[s]\n100% ab=1\n100% ba=2\n100% z=x y\n"},
        {nullptr, "%s=%s\n\n", "ab=1\n\nba=2\n\nz=x y\n\n"},
    };
    // With no format, lines come out as key=value, and a section is written first as [name]. %%
    // prints a literal percent sign, and a format may add lines after the value. Keys follow slot
    // order 12, 26, 30 (ab, ba, z), whatever order they were set in.
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        auto [rc, text] = Write(c.section, h.get(), c.format);
        EXPECT_EQ(rc, 0) << (c.format ? c.format : "default");
        EXPECT_EQ(text, c.text);
    }
    Hash empty;
    // An empty hash writes only its section line.
    EXPECT_EQ(Write("only", empty.get(), nullptr), std::make_pair(0, std::string("[only]\n")));
}

TEST_F(SzHashToFile, RejectsFormatsThatAreNotKeyEqualsValueLines)
{
    const char *formats[] = {
        "%s %s\n",      // no equals sign between the two
        "%s=%s",        // no newline after the value
        "=%s%s\n",      // equals sign before the key
        "%s=\n%s",      // newline before the value
        "%s=%d\n",      // value not a string
        "%s=%s %s\n",   // a third argument that is never passed
        "%s=%s%n\n",    // a write through a missing pointer
        "%d%s=%s\n",
        "%-9s=%s\n",
        "%%s=%s\n",     // only one real conversion
        "",
    };
    // A bad format is refused before anything is written, not even the section line, and 0x0D00 is
    // recorded.
    for (const char *f : formats) {
        SLIBErrSetCode(0);
        auto [rc, text] = Write("sec", h.get(), f);
        EXPECT_EQ(rc, -1) << f;
        EXPECT_EQ(SLIBErrGet(), 0x0D00u) << f;
        EXPECT_EQ(text, "") << f;
    }
    SLIBErrSetCode(0);
    // A null hash fails the same way, and so does a null file below.
    EXPECT_EQ(Write(nullptr, nullptr, nullptr).first, -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBSzHashToFile(nullptr, nullptr, h.get(), nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

TEST_F(SzHashToFile, FailedWriteIsReported)
{
    const std::string path = dir.file("ro.conf");
    testsupport::WriteFile(path, "");
    // The file is opened read-only, so the first write fails whether it is the section line or the
    // first key line, and 0x0B00 is recorded.
    for (const char *section : {"sec", static_cast<const char *>(nullptr)}) {
        FILE *fp = std::fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBSzHashToFile(fp, section, h.get(), nullptr), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0B00u);
        std::fclose(fp);
    }
}

// ---- out of memory -----------------------------------------------------------------

TEST(SzHashMemory, FailedAllocationAndRebuildLeaveTheHashAsItWas)
{
    auto run = testsupport::CaptureSyslog([] {
        // Made before the cap. Into an empty hash it asks for an area of 32
        // times its size (the need stands in for the missing average).
        const std::string big(8u << 20, 'b');
        // Under a 64 MiB cap, an area of INT_MAX bytes cannot be had.
        testsupport::LimitAddressSpace(64u << 20);
        if (SLIBSzHashAlloc(INT_MAX) != nullptr || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) return 1;
        PSLIBSZHASH h = SLIBSzHashAlloc(0);
        if (h == nullptr) return 2;
        PSLIBSZHASH const before = h;
        SLIBErrSetCode(0);
        // An 8 MiB value in an empty hash asks for about 32 times 8 MiB, or 256 MiB, which is past
        // the cap, so the set fails with the out-of-memory code.
        if (SLIBSzHashSetValue(&h, "big", big.c_str()) != -1 || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) return 3;
        // The failed rebuild leaves the pointer, the count and the 512-byte area as they were, and
        // the hash still takes small entries.
        if (h != before || h->nItem != 0 || h->cbArea != 512 || h->cbFree != 512) return 4;
        if (SLIBSzHashSetValue(&h, "keep", "1") < 0 || std::strcmp(SzSLIBSzHashGetValue(h, "keep"), "1")) return 5;
        SLIBSzHashFree(h);
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(run.exitCode, 0);
    // Neither failure writes to the system log.
    EXPECT_TRUE(run.messages.empty());
}

// ---- randomized comparison with std::map ---------------------------------------------

TEST(SzHashRandom, MatchesAMapThroughRebuildsRemovesAndResets)
{
    // A fixed seed makes every run take the same steps.
    std::mt19937 rng(97531);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Few distinct keys, many sharing a home slot, so walks and removed
    // slots matter; "" is a key too.
    std::vector<std::string> keys = {"", "ab", "ba", "aaaabbbb", "bbbbaaaa", "aaabbbba", "z", "ak", "bc"};
    // Adds 150 keys: k0 to k49, each with zero, one or two trailing x's.
    for (int i = 0; i < 150; ++i) keys.push_back("k" + std::to_string(i % 50) + std::string(static_cast<size_t>(i / 50), 'x'));
    auto value = [&] {
        // About one value in 25 is 300 to 1799 bytes long, which forces area growth; the rest are
        // up to 15 bytes.
        const int kind = pick(25);
        return Repeat(kind == 0 ? 300 + static_cast<size_t>(pick(1500)) : static_cast<size_t>(pick(16)),
                      static_cast<char>('a' + pick(26)));
    };

    Hash h;
    std::map<std::string, std::string> m;
    int rebuilds = 0;
    for (int step = 0; step < 6000; ++step) {
        const uint32_t free0 = h->cbFree, area0 = h->cbArea, slots0 = h->nSlot, items0 = h->nItem;
        uint64_t live0 = 0;
        // Bytes taken by the live entries, each key and value with its NUL, which is what a
        // rebuild repacks.
        for (const auto &[k, v] : m) live0 += k.size() + v.size() + 2;
        const int op = pick(100);
        const std::string &key = keys[static_cast<size_t>(pick(static_cast<int>(keys.size())))];
        if (op < 55) {
            const std::string v = value();
            const auto it = m.find(key);
            const bool fresh = it == m.end();
            // A replacement fits in place when it is no longer than the old value. Otherwise it
            // needs value plus NUL, and a new key needs key plus value plus two NULs.
            const bool inPlace = !fresh && v.size() <= it->second.size();
            const uint64_t need = fresh ? key.size() + v.size() + 2 : v.size() + 1;
            const int slot = SLIBSzHashSetValue(h.pp(), key.c_str(), v.c_str());
            ASSERT_GE(slot, 0) << step;
            ASSERT_EQ(SlotKey(h.get(), slot), key) << step;
            m[key] = v;
            if (inPlace) {
                EXPECT_EQ(h->cbFree, free0) << step;
                EXPECT_EQ(h->nSlot, slots0);
            } else {
                // The same two checks the set makes. Slots are short when under a quarter are
                // free, and the area is short when free bytes do not exceed the need.
                const bool shortSlots = static_cast<float>(slots0 - items0) / static_cast<float>(slots0) < 0.25f;
                if (free0 > need && !shortSlots) {
                    EXPECT_EQ(h->cbFree, free0 - need) << step;
                    EXPECT_EQ(h->cbArea, area0);
                    EXPECT_EQ(h->nSlot, slots0);
                } else {
                    ++rebuilds;
                    // Average bytes per live item, taken from the float quotient and truncated, or
                    // the need itself when the hash is empty.
                    const uint64_t avg =
                        items0 ? static_cast<uint64_t>(static_cast<float>(area0) / static_cast<float>(items0)) : need;
                    const uint64_t area = free0 <= need ? area0 + (slots0 - items0) * avg + need : area0;
                    EXPECT_EQ(h->nSlot, shortSlots ? 4 * slots0 - 5 : slots0) << step;
                    EXPECT_EQ(h->cbArea, area) << step;
                    // The rebuild repacks the live entries as they stood, a replaced key's old
                    // value included, and the need is then taken from what remains.
                    EXPECT_EQ(h->cbFree, area - live0 - need) << step;
                }
            }
        } else if (op < 75) {
            const char *got = SzSLIBSzHashRemoveKey(h.get(), key.c_str());
            const auto it = m.find(key);
            if (it == m.end()) {
                EXPECT_EQ(got, nullptr) << step;
            } else {
                EXPECT_EQ(got, it->second) << step;
                m.erase(it);
            }
            // Removal frees no bytes; they stay dead until a rebuild.
            EXPECT_EQ(h->cbFree, free0);
        } else if (op < 99) {
            const char *got = SzSLIBSzHashGetValue(h.get(), key.c_str());
            const auto it = m.find(key);
            EXPECT_EQ(got == nullptr, it == m.end()) << step;
            if (got && it != m.end()) {
                EXPECT_EQ(got, it->second) << step;
            }
        } else if (pick(4) != 0) {
            // The remaining 1 in 100 of steps: three quarters do nothing, and the rest clear the
            // hash, one third by RemoveAll and two thirds by a fresh block.
            continue;
        } else if (pick(3) == 0) {
            ASSERT_EQ(SLIBSzHashRemoveAll(h.get()), 0);
            m.clear();
        } else {
            // Replaced through pp() so the Hash holder frees the new block.
            SLIBSzHashFree(*h.pp());
            *h.pp() = SLIBSzHashAlloc(0);
            m.clear();
        }
        ASSERT_EQ(h->nItem, m.size()) << step;
        ASSERT_TRUE(WellFormed(h.get())) << step;
        // Every 97th step, enumeration must give exactly the model's keys, and every value must
        // read back.
        if (step % 97 == 0) {
            List l;
            ASSERT_EQ(SLIBSzHashEnumKey(h.get(), l.pp()), static_cast<int>(m.size()));
            std::vector<std::string> got = Contents(l.get());
            std::sort(got.begin(), got.end());
            std::vector<std::string> want;
            for (const auto &[k, v] : m) want.push_back(k);
            ASSERT_EQ(got, want) << step;
            for (const auto &[k, v] : m) ASSERT_EQ(SzSLIBSzHashGetValue(h.get(), k.c_str()), v) << step;
        }
    }
    // At least 20 rebuilds show that the growth paths ran, not only in-place and appended sets.
    EXPECT_GE(rebuilds, 20);
}

}  // namespace
