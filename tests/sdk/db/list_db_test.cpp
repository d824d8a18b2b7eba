// List records: a string list packed into the stored layout byte for byte,
// unpacked into a working list, damaged records refused, and the record
// stored under its section's key.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bdb_test_support.h"
#include "slib/bdb.h"
#include "slib/err.h"
#include "slib/szlist.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using bdbtest::Buf;
using bdbtest::DumpValues;
using bdbtest::RunDump;
using bdbtest::Store;
using testsupport::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Owns a list and hands it to SLIBSzListFree when the scope ends; copying is deleted so one list
// is never freed twice.
struct ListOwner {
    PSLIBSZLIST p;
    explicit ListOwner(PSLIBSZLIST list) : p(list) {}
    ~ListOwner() { SLIBSzListFree(p); }
    ListOwner(const ListOwner &) = delete;
    ListOwner &operator=(const ListOwner &) = delete;
};

// Owns a record from VEMOListDBPack and releases it with std::free at scope end; not copyable, for
// the same reason as ListOwner.
struct Block {
    void *p;
    explicit Block(void *block) : p(block) {}
    ~Block() { std::free(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

// Reads items 0 to nItem-1 through SLIBSzListGet, so two lists compare by their strings and their
// order alone.
std::vector<std::string> Strings(const SLIBSZLIST *l)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < l->nItem; ++i) out.emplace_back(SLIBSzListGet(l, static_cast<int>(i)));
    return out;
}

// Copies the 32-bit word at a byte offset with memcpy, so the record need not be aligned; the
// value keeps the host's byte order, as the record stores it.
uint32_t Word(const void *record, size_t offset)
{
    uint32_t w;
    std::memcpy(&w, static_cast<const char *>(record) + offset, 4);
    return w;
}

// The list of a share's "valid users": three names.
PSLIBSZLIST ThreeNames()
{
    // Each push must return an index of 0 or more; the tests below expect the block this builds to
    // be exactly 512 bytes.
    PSLIBSZLIST l = PslSLIBSzListAlloc(0);
    for (const char *s : {"share1", "Share Two", "x"}) EXPECT_GE(SLIBSzListPush(&l, s), 0);
    return l;
}

TEST(ListDBPack, RecordIsTheStoredLayout)
{
    ListOwner l(ThreeNames());
    // Every layout number below depends on this 512-byte size.
    ASSERT_EQ(l.p->cbTotal, 512u);
    Block record(VEMOListDBPack(l.p, l.p->cbTotal));
    ASSERT_NE(record.p, nullptr);
    // The words at their offsets: size, count, free bytes, sort mode, string
    // top, empty-string marker, then the items; strings stored downwards
    // from the block's end.
    const uint32_t want[] = {512, 3, 512 - 24 - 12 - (7 + 10 + 2), 0, 493, 511, 505, 495, 493};
    for (size_t i = 0; i < sizeof want / sizeof *want; ++i) {
        EXPECT_EQ(Word(record.p, 4 * i), want[i]) << "word at " << 4 * i;
    }
    const char *bytes = static_cast<const char *>(record.p);
    // The 19 bytes from the string top to the end hold the strings in reverse push order.
    EXPECT_EQ(std::string(bytes + 493, 19), std::string("x\0Share Two\0share1\0", 19));
    // The packed record is byte for byte the list's own block.
    EXPECT_EQ(std::memcmp(record.p, l.p, 512), 0);
}

TEST(ListDBUnpack, GivesBackAWorkingListWithTheSameStrings)
{
    struct Case {
        const char *what;
        // Takes the list's address, as the push and insert calls do, and fills the empty list in
        // place.
        std::function<void(PSLIBSZLIST *)> build;
    } cases[] = {
        {"three strings", [](PSLIBSZLIST *pp) { for (const char *s : {"share1", "Share Two", "x"}) SLIBSzListPush(pp, s); }},
        {"a hole", [](PSLIBSZLIST *pp) { SLIBSzListInsert(pp, 2, "after the holes"); }},
        {"sorted", [](PSLIBSZLIST *pp) {
             // The sort mode is set before the pushes, so the sort-mode word must survive packing
             // and unpacking.
             SLIBSzListSortItems(*pp, SLIB_SZLIST_SORT_CASE);
             for (const char *s : {"b", "a", "c"}) SLIBSzListPush(pp, s);
         }},
        {"grown", [](PSLIBSZLIST *pp) {
             for (int i = 0; i < 100; ++i) SLIBSzListPush(pp, ("user" + std::to_string(i)).c_str());
         }},
        {"empty", [](PSLIBSZLIST *) {}},
    };
    for (const auto &c : cases) {
        ListOwner l(PslSLIBSzListAlloc(0));
        c.build(&l.p);
        // Passing cbTotal rather than 512 lets each case pack whatever size its list has reached.
        Block record(VEMOListDBPack(l.p, l.p->cbTotal));
        ASSERT_NE(record.p, nullptr) << c.what;
        // The record may come back at any alignment from a file.
        std::vector<char> shifted(l.p->cbTotal + 1);
        // The copy at offset 1 of the vector puts the record at an odd address.
        std::memcpy(shifted.data() + 1, record.p, l.p->cbTotal);
        ListOwner back(VEMOListDBUnpack(shifted.data() + 1, l.p->cbTotal));
        ASSERT_NE(back.p, nullptr) << c.what;
        // The unpacked block matches the original over all cbTotal bytes, not just its strings.
        EXPECT_EQ(std::memcmp(back.p, l.p, l.p->cbTotal), 0) << c.what;
        EXPECT_EQ(Strings(back.p), Strings(l.p)) << c.what;
        EXPECT_EQ(back.p->sortMode, l.p->sortMode) << c.what;
        // A push onto the unpacked list must succeed and be readable back by the index it returns.
        const int at = SLIBSzListPush(&back.p, "pushed");
        ASSERT_GE(at, 0) << c.what;
        EXPECT_STREQ(SLIBSzListGet(back.p, at), "pushed");
    }
}

TEST(ListDBPack, SizeMustBeTheListsOwn)
{
    ListOwner l(ThreeNames());
    struct Case {
        const SLIBSZLIST *list;
        unsigned int size;
    } cases[] = {{nullptr, 512}, {l.p, 0}, {l.p, 511}, {l.p, 513}, {l.p, 4096}};
    for (const auto &c : cases) {
        // Clearing the code first means the check below sees the code this call set, not one left
        // by an earlier case.
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOListDBPack(c.list, c.size), nullptr) << c.size;
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
}

// A record is read from a file other processes write: one whose words
// would send the list outside its block is refused.
TEST(ListDBUnpack, RefusesRecordsThatAreNotListBlocks)
{
    ListOwner l(ThreeNames());
    // The valid 512-byte block from ThreeNames as a string; each case changes one word of it or
    // cuts it short.
    const std::string good(reinterpret_cast<const char *>(l.p), 512);
    // Copies base and overwrites the 4 bytes at offset with value, in host order.
    auto withWord = [&](size_t offset, uint32_t value, const std::string &base) {
        std::string r = base;
        std::memcpy(r.data() + offset, &value, 4);
        return r;
    };
    auto word = [&](size_t offset, uint32_t value) { return withWord(offset, value, good); };
    // The first bytes of the block, with a size word that says so.
    auto cut = [&](size_t n) { return withWord(0, static_cast<uint32_t>(n), good.substr(0, n)); };
    // Offsets follow the layout: 0 size, 4 count, 8 free bytes, 16 string top, 20 marker, 24 and
    // 28 items 0 and 1. The values are chosen against ThreeNames: 470 free bytes exceed the 457
    // between the item end at 36 and the top at 493, 30 lies below 36, 600 and 900 pass 512, and
    // 100 is under 493.
    struct Case {
        const char *what;
        std::string record;
    } cases[] = {
        {"size word differs from the length", word(0, 1024)},
        {"shorter than its size word", good.substr(0, 256)},
        {"cut short, strings lost", cut(256)},
        {"marker not the last byte", word(20, 500)},
        {"last byte not zero", good.substr(0, 511) + "x"},
        {"count beyond the strings", word(4, 200)},
        {"string top beyond the end", word(16, 600)},
        {"string top inside the items", word(16, 30)},
        {"free bytes beyond the gap", word(8, 470)},
        {"item beyond the end", word(24, 900)},
        {"item below the string top", word(28, 100)},
        {"header only", cut(24)},
    };
    // Each damaged record gives null and code 0x4000, which differs from the code for bad
    // arguments.
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOListDBUnpack(c.record.data(), static_cast<unsigned int>(c.record.size())), nullptr) << c.what;
        EXPECT_EQ(SLIBErrGet(), 0x4000u) << c.what;
    }
    // A real pointer with length zero, and null with a real length, are argument errors (0x0D00),
    // not damaged records.
    for (unsigned int size : {0u, 512u}) {
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOListDBUnpack(size == 0 ? good.data() : nullptr, size), nullptr);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
}

TEST(ListDBSet, StoresUnderTheUpperCasedSectionKey)
{
    TempDir dir;
    const std::string path = dir.file("shares");
    ListOwner first(ThreeNames());
    // A one-item list, so the value that replaces first can be told apart from it.
    ListOwner second(PslSLIBSzListAlloc(0));
    ASSERT_EQ(SLIBSzListPush(&second.p, "only"), 0);
    {
        Store s(path, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        ASSERT_EQ(VEMOListDBSet(s.get(), "public", first.p), 0);
        ASSERT_EQ(VEMOListDBSet(s.get(), "Public", second.p), 0);  // same key: replaces
        ASSERT_EQ(VEMOListDBSet(s.get(), "M\xC3\xBCsic-2", first.p), 0);

        Buf b;
        // The key is 8 bytes: "#", six upper-cased letters and the NUL; reading it gives back
        // second's list, the later write.
        ASSERT_EQ(VEMOBDbGet(s.get(), "#PUBLIC", 8, &b.p, &b.cb), 0);
        ListOwner back(VEMOListDBUnpack(b.p, b.cb));
        ASSERT_NE(back.p, nullptr);
        EXPECT_THAT(Strings(back.p), ElementsAre("only"));
        ASSERT_EQ(s.close(), 0);
    }
    // The dump is taken from the path after the store is closed, so it shows what the file holds.
    const auto d = RunDump(path);
    ASSERT_EQ(d.exitStatus, 0);
    // Name length + 2: "#", the name upper-cased byte by byte (bytes outside
    // a-z as they are), the NUL.
    EXPECT_THAT(DumpValues(d, std::string("#PUBLIC\0", 8)),
                ElementsAre(std::string(reinterpret_cast<const char *>(second.p), 512)));
    // The 8-byte name gives a 10-byte key: only the ASCII lower-case letters change, and the two
    // UTF-8 bytes and "-2" stay as they are.
    EXPECT_THAT(DumpValues(d, std::string("#M\xC3\xBCSIC-2\0", 10)),
                ElementsAre(std::string(reinterpret_cast<const char *>(first.p), 512)));
    // Only two records: "public" and "Public" share one key, so the second write replaced the
    // first instead of adding to it.
    EXPECT_EQ(d.records.size(), 2u);
}

TEST(ListDBSet, RejectsMissingArgumentsAndLogsAFailedStore)
{
    TempDir dir;
    const std::string path = dir.file("shares");
    ListOwner l(ThreeNames());
    {
        Store s(path, O_RDWR | O_CREAT, 1);
        ASSERT_TRUE(s);
        struct Case {
            PVEMOBDB h;
            const char *section;
            const SLIBSZLIST *list;
        } cases[] = {{nullptr, "a", l.p}, {s.get(), nullptr, l.p}, {s.get(), "a", nullptr}};
        for (const auto &c : cases) {
            SLIBErrSetCode(0);
            EXPECT_EQ(VEMOListDBSet(c.h, c.section, c.list), -1);
            EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        }
    }
    const auto r = testsupport::CaptureSyslog([&] {
        // The handle is read-only, so the store inside VEMOListDBSet is expected to fail.
        PVEMOBDB h = VEMOBDbOpen(path.c_str(), O_RDONLY, 1);
        if (h == nullptr) return 1;
        const int rc = VEMOListDBSet(h, "public", l.p);
        // The result and the code are printed so they can be compared as the body's captured
        // standard output.
        std::printf("%d 0x%04X\n", rc, SLIBErrGet());
        VEMOBDbClose(h);
        return 0;
    });
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.stdoutText, "-1 0xB400\n");
    std::string log;
    for (const auto &m : r.messages) log += m.text;
    // 46080 is 0xB400 in decimal: the log carries the code the call left, and the section name as
    // given, not upper-cased.
    EXPECT_THAT(log, ::testing::HasSubstr("errno=46080, VEMOBDbSet() failed, section[public]"));
    // The message also names list_db_set followed by a number in parentheses.
    EXPECT_THAT(log, ::testing::ContainsRegex("list_db_set \\([0-9]+\\): errno=46080"));
}

}  // namespace
