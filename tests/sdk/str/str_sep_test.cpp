// Splitting into string lists: every piece, the non-empty pieces, and
// key=value lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/str.h"
#include "slib/szlist.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

// Holds a list the way the library's callers do: by a pointer that an
// operation may replace.
struct List {
    // The list starts empty, from PslSLIBSzListAlloc(0). The library calls take &p and may replace
    // it, and the destructor frees whatever p holds at that point. Copying is deleted so that no
    // list is freed twice.
    PSLIBSZLIST p = PslSLIBSzListAlloc(0);
    List() = default;
    explicit List(PSLIBSZLIST q) : p(q) {}
    ~List() { SLIBSzListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    // Items reads the first nItem entries by index. A null entry shows as "<null>", and a null
    // list gives no items.
    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (uint32_t i = 0; p != nullptr && i < p->nItem; ++i) {
            const char *sz = SLIBSzListGet(p, static_cast<int>(i));
            items.emplace_back(sz != nullptr ? sz : "<null>");
        }
        return items;
    }
};

using Pieces = std::vector<std::string>;

// all keeps empty pieces, so n separators give n+1 pieces, while nonEmpty drops them. The row
// split on ':' has 6 colons and so gives 7 pieces; the empty piece before "/root" is dropped,
// leaving 6. An empty separator set gives the whole text as one piece.
const struct SplitCase {
    const char *text;
    const char *sep;
    Pieces all;       // SLIBStrSep
    Pieces nonEmpty;  // SLIBStrTok
} kSplitCases[] = {
    {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
    {"", ",", {""}, {}},
    {",", ",", {"", ""}, {}},
    {",,,", ",", {"", "", "", ""}, {}},
    {"abc", ",", {"abc"}, {"abc"}},
    {"abc", "", {"abc"}, {"abc"}},
    {",a,", ",", {"", "a", ""}, {"a"}},
    {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
    {"root:x:0:0::/root:/bin/sh", ":", {"root", "x", "0", "0", "", "/root", "/bin/sh"},
     {"root", "x", "0", "0", "/root", "/bin/sh"}},
    {"\xc3\xa9,\xc3\xbc", ",", {"\xc3\xa9", "\xc3\xbc"}, {"\xc3\xa9", "\xc3\xbc"}},
};

TEST(StrSep, EveryPieceInOrder)
{
    for (const auto &c : kSplitCases) {
        SCOPED_TRACE(c.text);
        const std::string text(c.text);
        List list;
        ASSERT_NE(list.p, nullptr);
        // The return value is the count of pieces appended. text is read through a const pointer
        // and stays unchanged.
        EXPECT_EQ(SLIBStrSep(text.c_str(), c.sep, &list.p), static_cast<int>(c.all.size()));
        EXPECT_EQ(list.Items(), c.all);
        EXPECT_EQ(text, c.text);
    }
}

TEST(StrTok, NonEmptyPiecesInOrder)
{
    for (const auto &c : kSplitCases) {
        SCOPED_TRACE(c.text);
        const std::string text(c.text);
        List list;
        ASSERT_NE(list.p, nullptr);
        EXPECT_EQ(SLIBStrTok(text.c_str(), c.sep, &list.p), static_cast<int>(c.nonEmpty.size()));
        EXPECT_EQ(list.Items(), c.nonEmpty);
        EXPECT_EQ(text, c.text);
    }
}

// The list already holds "first". Each function returns 2, counting only the pieces it added, and
// those pieces land after the existing item.
TEST(StrSepAndTok, AppendToAListAndCountOnlyTheirOwnPieces)
{
    using Fn = int (*)(const char *, const char *, PSLIBSZLIST *);
    for (const Fn fn : {SLIBStrSep, SLIBStrTok}) {
        List list;
        ASSERT_GE(SLIBSzListPush(&list.p, "first"), 0);
        EXPECT_EQ(fn("x,y", ",", &list.p), 2);
        EXPECT_EQ(list.Items(), (Pieces{"first", "x", "y"}));
    }
}

TEST(StrSep, GivesANewListWhenTheCallerHasNone)
{
    // With no list given, the call makes one and stores it in list.p, which the destructor then
    // frees.
    List list(nullptr);
    EXPECT_EQ(SLIBStrSep("a,b", ",", &list.p), 2);
    ASSERT_NE(list.p, nullptr);
    EXPECT_EQ(list.Items(), (Pieces{"a", "b"}));
}

// needsList marks SLIBStrTok, which refuses a null list where SLIBStrSep would make one.
TEST(StrSepAndTok, BadArguments)
{
    const struct {
        const char *name;
        int (*fn)(const char *, const char *, PSLIBSZLIST *);
        bool needsList;
    } fns[] = {{"sep", SLIBStrSep, false}, {"tok", SLIBStrTok, true}};
    for (const auto &f : fns) {
        SCOPED_TRACE(f.name);
        List list;
        PSLIBSZLIST none = nullptr;
        const struct {
            const char *text;
            const char *sep;
            PSLIBSZLIST *pp;
        } cases[] = {{nullptr, ",", &list.p}, {"a", nullptr, &list.p}, {"a", ",", nullptr}};
        for (const auto &c : cases) {
            SLIBErrSetCode(0);
            EXPECT_EQ(f.fn(c.text, c.sep, c.pp), -1);
            EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        }
        EXPECT_TRUE(list.Items().empty());
        if (f.needsList) {
            SLIBErrSetCode(0);
            EXPECT_EQ(f.fn("a", ",", &none), -1);
            EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
            EXPECT_EQ(none, nullptr);
        }
    }
}

TEST(StrSepAndTok, ManyPiecesGrowTheList)
{
    std::string text;
    Pieces expected;
    for (int i = 0; i < 20000; ++i) {
        expected.push_back("piece" + std::to_string(i));
        text += (i ? ",," : "") + expected.back();  // an empty piece between every two
    }
    List tok;
    EXPECT_EQ(SLIBStrTok(text.c_str(), ",", &tok.p), 20000);
    EXPECT_TRUE(tok.Items() == expected);

    List sep;
    // The 20000 named pieces plus one empty piece in each of the 19999 gaps make 39999, and all[1]
    // is the first empty piece.
    EXPECT_EQ(SLIBStrSep(text.c_str(), ",", &sep.p), 2 * 20000 - 1);
    const Pieces all = sep.Items();
    ASSERT_EQ(all.size(), 2u * 20000 - 1);
    EXPECT_EQ(all[1], "");
    EXPECT_EQ(all.back(), expected.back());
}

TEST(StrSepAndTok, SeparatorsOnly)
{
    const std::string commas(100000, ',');
    List tok;
    EXPECT_EQ(SLIBStrTok(commas.c_str(), ",", &tok.p), 0);
    EXPECT_TRUE(tok.Items().empty());
    List sep;
    // 100000 separators give SLIBStrSep 100001 empty pieces and give SLIBStrTok none.
    EXPECT_EQ(SLIBStrSep(commas.c_str(), ",", &sep.p), 100001);
    EXPECT_TRUE(sep.Items() == Pieces(100001, ""));
}

TEST(StrSepAndTok, ListThatCannotGrow)
{
    // Each in a child with little room, so the list runs out of memory
    // part-way: a list the operation made is dropped again, a caller's list
    // stays with the caller.
    const struct {
        const char *name;
        int (*fn)(const char *, const char *, PSLIBSZLIST *);
        bool callersList;
    } cases[] = {{"sep", SLIBStrSep, false}, {"tok", SLIBStrTok, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda's return value comes back as run.exitCode, and each nonzero value names the
        // step that failed. When run.ran is false the test is skipped.
        auto run = testsupport::CaptureSyslog([&c] {
            std::string text;
            // 4 << 20 repeats of "ab," make a 12 MiB text of about four million pieces, built
            // before the limit is set.
            for (int i = 0; i < (4 << 20); ++i) {
                text += "ab,";
            }
            PSLIBSZLIST list = c.callersList ? PslSLIBSzListAlloc(0) : nullptr;
            if (c.callersList && list == nullptr) {
                return 1;
            }
            // The limit is set after the text is built, so only the list's growth runs into it.
            testsupport::LimitAddressSpace(48u << 20);
            if (c.fn(text.c_str(), ",", &list) != -1 || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) {
                return 2;
            }
            // SLIBStrTok must leave the caller's list non-null, holding the pieces pushed before
            // memory ran out. SLIBStrSep must leave the pointer null, with the list it made
            // dropped.
            if (c.callersList ? list == nullptr || list->nItem == 0 : list != nullptr) {
                return 3;
            }
            SLIBSzListFree(list);
            return 0;
        });
        if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(run.exitCode, 0);
    }
}

// Spaces and tabs around the key and value are trimmed, quotes are stripped, and the line is cut
// at the first '='. A failing line returns -1 with SLIB_ERR_BAD_PARAMETER, and as the "key only"
// row shows, the key may already be in the list.
TEST(StrSepPair, Lines)
{
    const struct {
        const char *line;
        int rc;
        Pieces pushed;
    } cases[] = {
        {"key = ", 0, {"key", ""}},
        {"key=value", 0, {"key", "value"}},
        {"  key\t=\t\"a value\"\n", 0, {"key", "a value"}},  // quotes of a value go
        {"k=\" spaced \"", 0, {"k", " spaced "}},
        {"a=b=c", 0, {"a", "b=c"}},                          // cut at the first "="
        {"k=", 0, {"k", ""}},
        {"\"k\"=v", 0, {"k", "v"}},
        {"=value", -1, {}},                                  // no key
        {"  =value", -1, {}},
        {"\"\"=value", -1, {}},
        {"", -1, {}},
        {"key only", -1, {"key only"}},                      // no "=": the key is already pushed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        List list;
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBStrSepPair(c.line, &list.p), c.rc);
        if (c.rc == -1) {
            EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        }
        EXPECT_EQ(list.Items(), c.pushed);
    }
}

TEST(StrSepPair, BadArguments)
{
    List list;
    PSLIBSZLIST none = nullptr;
    const struct {
        const char *line;
        PSLIBSZLIST *pp;
    } cases[] = {{nullptr, &list.p}, {"k=v", nullptr}, {"k=v", &none}};
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBStrSepPair(c.line, c.pp), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    }
    EXPECT_TRUE(list.Items().empty());
    EXPECT_EQ(none, nullptr);
}

TEST(StrSepPair, LongValue)
{
    const std::string value(1 << 20, 'v');
    // Spaces after the closing quote are trimmed, and the 2^20-byte value comes back whole,
    // without its quotes.
    const std::string line = "key = \"" + value + "\"   ";
    List list;
    ASSERT_EQ(SLIBStrSepPair(line.c_str(), &list.p), 0);
    const Pieces items = list.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], "key");
    EXPECT_TRUE(items[1] == value);
}

}  // namespace
