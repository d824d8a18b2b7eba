// A share in memory and as the store keeps it: the stored record byte for
// byte, the block a record unpacks to (and what a damaged record gives),
// the normalised copy and its refusals, and the rules for names and
// section headers. Plain computations: no file is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "share_test_support.h"
#include "slib/err.h"
#include "slib/share.h"

namespace {

using sharetest::Block;
using sharetest::Describe;
using sharetest::Docs;
using sharetest::DocsRecord;
using sharetest::Word;
using sharetest::Result;
using sharetest::Share;
using sharetest::View;

std::string Repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Packs through a view of s into a null buffer of size zero, so the call has to allocate. A
// success returns the record's bytes and a failure returns Result's text, so one comparison checks
// either outcome.
std::string Pack(Share s)
{
    const VEMOSHARE v = View(s);
    void *record = nullptr;
    unsigned int cb = 0;
    const int rc = VEMOShareDBPack(&v, &record, &cb);
    std::string out = rc == 0 ? std::string(static_cast<const char *>(record), cb) : Result(rc);
    std::free(record);
    return out;
}

TEST(ShareRecord, PacksToTheStoredLayoutByteForByte)
{
    EXPECT_EQ(Pack(Docs()), DocsRecord());

    // Only a name, at 48: every other string is the last byte, 49.
    Share bare;
    bare.name = "x";
    bare.path = "";
    // The three words after the offsets are the type, browse flag and FTP bits, here 1, 1 and 0.
    // The last two header words are the record's length, 50, and that length less 4, 46.
    EXPECT_EQ(Pack(bare), Word(0) + Word(44) + Word(45) + Word(45) + Word(45) + Word(45) + Word(45) + Word(1) +
                              Word(1) + Word(0) + Word(50) + Word(46) + std::string("x\0", 2));
}

TEST(ShareRecord, PackGrowsTheCallersBufferAndRefusesANameless)
{
    // Three bytes cannot hold the 79-byte record. On success cb is the record's full length and
    // the bytes match, so the call enlarged the buffer behind record; the single free at the end
    // releases it.
    void *record = std::malloc(3);
    unsigned int cb = 3;
    Share s = Docs();
    VEMOSHARE v = View(s);
    ASSERT_EQ(VEMOShareDBPack(&v, &record, &cb), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(record), cb), DocsRecord());
    // A buffer is already in place, and an empty name is still refused.
    v.szName = const_cast<char *>("");
    EXPECT_EQ(Result(VEMOShareDBPack(&v, &record, &cb)), "-1 0x0D00");
    std::free(record);
}

TEST(ShareRecord, UnpacksToABlockWithEveryStringInsideIt)
{
    const std::string record = DocsRecord();
    Block b;
    // b.p starts null, so the unpack allocates the block and Block frees it when the test ends. In
    // the text, the absent invalid-users list comes back as an empty string, not null.
    ASSERT_EQ(VEMOShareDBUnPack(record.data(), static_cast<unsigned>(record.size()), &b.p), 0);
    EXPECT_EQ(Describe(b.p), "Docs|c|/volume1/Docs||alice|bob|4|0|5");
    const char *begin = reinterpret_cast<const char *>(b.p);
    const char *end = begin + b.p->cbAlloc;
    // Each string, terminator included, must lie after the fixed structure and before cbAlloc
    // ends. The one block therefore owns every string, and freeing b.p frees them all.
    for (const char *s : {b.p->szName, b.p->szComment, b.p->szPath, b.p->szInvalidUsers, b.p->szWriteList,
                          b.p->szReadList}) {
        EXPECT_TRUE(s >= begin + static_cast<long>(sizeof(VEMOSHARE)) && s + std::strlen(s) < end);
    }
    EXPECT_EQ(b.p->cbSize, b.p->cbAlloc);

    // The same block again takes a longer share: it is grown.
    Share longer = Docs();
    longer.comment = std::string(300, 'c');
    const std::string bigger = Pack(longer);
    // The same b.p is passed again with a 300-character comment, so cbAlloc must now cover the
    // structure plus those 300 bytes.
    ASSERT_EQ(VEMOShareDBUnPack(bigger.data(), static_cast<unsigned>(bigger.size()), &b.p), 0);
    EXPECT_EQ(b.p->szComment, std::string(300, 'c'));
    EXPECT_GE(b.p->cbAlloc, static_cast<int>(sizeof(VEMOSHARE) + 300));
}

TEST(ShareRecord, ADamagedRecordIsRefusedWithTheFormatCode)
{
    const std::string good = DocsRecord();
    // Copies the good record and overwrites the 32-bit word at byte offset at with v, in host byte
    // order, so each case damages one header field.
    auto with = [&](size_t at, uint32_t v) {
        std::string r = good;
        std::memcpy(r.data() + at, &v, sizeof v);
        return r;
    };
    // In the good record the length word at 40 is 79 and the one at 44 is 75, so 78 and 79 break
    // them. Offset 75 points at byte 79, one past the end. Offset 10 points at byte 14, inside the
    // 48-byte header. Offset 74 makes the name the record's final NUL, which is an empty name.
    const struct {
        const char *what;
        std::string record;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"only the header", good.substr(0, 48)},
        {"a length word that is not the record's", with(40, 78)},
        {"a second length word that is not the record's less 4", with(44, 79)},
        {"an offset past the end", with(8, 75)},
        {"an offset into the header", with(12, 10)},
        {"an offset far outside", with(4, 0xFFFFFFF0u)},
        {"no NUL at the end", good.substr(0, good.size() - 1) + "x"},
        {"an empty name", with(4, 74)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Block b;
        EXPECT_EQ(Result(VEMOShareDBUnPack(c.record.data(), static_cast<unsigned>(c.record.size()), &b.p)),
                  "-1 0x4000");
    }
}

TEST(ShareRecord, AllocNormalisesIntoOneBlockAndRefusesWhatCannotBeAShare)
{
    Share s = Docs();
    VEMOSHARE v = View(s);
    v.szComment = nullptr;  // absent strings become empty ones inside the block
    v.szInvalidUsers = nullptr;
    PVEMOSHARE copy = VEMOShareAlloc(&v);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Describe(copy), "Docs||/volume1/Docs||alice|bob|4|0|5");
    // Docs, /volume1/Docs, alice and bob with their terminators take 5 + 14 + 6 + 4 = 29 bytes
    // after the structure. No byte is counted for the two strings that were null.
    EXPECT_EQ(copy->cbAlloc, static_cast<int>(sizeof(VEMOSHARE) + 5 + 14 + 6 + 4));
    // The name is copied first, against the end of the block.
    EXPECT_EQ(reinterpret_cast<char *>(copy) + copy->cbAlloc - 5, copy->szName);
    std::free(copy);

    const struct {
        const char *what;
        std::function<void(VEMOSHARE &)> change;
        const char *code;
    } cases[] = {
        {"no name", [](VEMOSHARE &x) { x.szName = nullptr; }, "0x0D00"},
        {"no path", [](VEMOSHARE &x) { x.szPath = nullptr; }, "0x0D00"},
        {"negative type", [](VEMOSHARE &x) { x.fType = -1; }, "0x0D00"},
        {"negative browse flag", [](VEMOSHARE &x) { x.browseable = -1; }, "0x0D00"},
        {"negative ftp bits", [](VEMOSHARE &x) { x.ftpDisable = -2; }, "0x0D00"},
        {"a name of 33 characters", [](VEMOSHARE &x) { x.szName = const_cast<char *>("abcdefghijklmnopqrstuvwxyz0123456"); },
         "0x1200"},
        {"a name with a slash", [](VEMOSHARE &x) { x.szName = const_cast<char *>("a/b"); }, "0x1200"},
        {"a path not beginning with /", [](VEMOSHARE &x) { x.szPath = const_cast<char *>("volume1/Docs"); }, "0x9900"},
        {"an empty path", [](VEMOSHARE &x) { x.szPath = const_cast<char *>(""); }, "0x9900"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an intact view of s, so only the one changed field can cause the
        // refusal.
        VEMOSHARE bad = View(s);
        c.change(bad);
        // Clearing the code first makes ErrText show what this refusal set, not a code left by an
        // earlier case.
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOShareAlloc(&bad), nullptr);
        EXPECT_EQ(sharetest::ErrText(), c.code);
    }
}

TEST(ShareNames, FollowTheAccountRulesWithAtMost32Characters)
{
    // Sixteen 'a's plus sixteen or seventeen two-byte é's are 48 or 50 bytes but 32 or 33
    // characters, so only the second is too long.
    const struct {
        std::string name;
        int valid;
    } cases[] = {
        {"public", 1},
        {"My Share-2.b_c", 1},
        {std::string(32, 'a'), 1},
        {std::string(33, 'a'), 0},
        // Characters, not bytes, are counted.
        {std::string(16, 'a') + Repeat("\xC3\xA9", 16), 1},
        {std::string(16, 'a') + Repeat("\xC3\xA9", 17), 0},
        {"", 0},
        {" lead", 0},
        {"-lead", 0},
        {"trail ", 0},
        {"a/b", 0},
        {"a[b]", 0},
        {"a=b", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(VEMOShareNameIsValid(c.name.c_str()), c.valid) << "[" << c.name << "]";
    }
    EXPECT_EQ(VEMOShareNameIsValid(nullptr), 0);
}

TEST(ShareSections, ReservedAreGlobalHomeAndPrintersInAnyCase)
{
    // Case is ignored but the whole name must match: home is reserved, while homes, printer and an
    // empty name count as shares.
    for (const char *name : {"global", "GLOBAL", "Global", "home", "Printers"}) {
        EXPECT_EQ(VEMOShareSectionTypeGet(name), VEMO_SHARE_SECTION_RESERVED) << name;
    }
    for (const char *name : {"homes", "printer", "global2", "public", ""}) {
        EXPECT_EQ(VEMOShareSectionTypeGet(name), VEMO_SHARE_SECTION_SHARE) << name;
    }
}

TEST(ShareSections, TheNameIsWhatFollowsTheFirstBracketUpToTheFirstClosingOne)
{
    // Text before the first '[' and after the first ']' is dropped, inner blanks are kept, and a
    // line with no bracket is taken whole. cbBuf counts the terminator: 4 leaves pub, 1 leaves
    // only the NUL.
    const struct {
        const char *line;
        int cbBuf;
        const char *name;
    } cases[] = {
        {"[public]", 495, "public"},
        {"[public]  ", 495, "public"},
        {"[ spaced ]", 495, " spaced "},
        {"[a]b]", 495, "a"},
        {"x[y]", 495, "y"},
        {"no bracket", 495, "no bracket"},
        {"[]", 495, ""},
        {"[public]", 4, "pub"},
        {"[public]", 1, ""},
    };
    for (const auto &c : cases) {
        char buf[495];
        // Filling with 'z' makes EXPECT_STREQ fail unless the call wrote a terminator within
        // cbBuf.
        std::memset(buf, 'z', sizeof buf);
        ASSERT_EQ(VEMOShareParseSectionName(c.line, buf, c.cbBuf), 0) << c.line;
        EXPECT_STREQ(buf, c.name) << c.line;
    }
    char buf[8];
    EXPECT_EQ(Result(VEMOShareParseSectionName(nullptr, buf, 8)), "-1 0x0D00");
    EXPECT_EQ(Result(VEMOShareParseSectionName("[a]", nullptr, 8)), "-1 0x0D00");
    EXPECT_EQ(Result(VEMOShareParseSectionName("[a]", buf, 0)), "-1 0x0D00");
}

}  // namespace
