// Sectioned files: which lines are headers and whose, reading a section's
// pairs, appending a section and replacing one. Exact file contents after
// each edit and whether the file was rewritten or extended in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "line_test_support.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using linetest::FileDir;
using linetest::HashOf;
using linetest::Inode;
using linetest::kUntouched;
using linetest::Map;
using linetest::Pairs;
using ::testing::IsEmpty;

const std::string kMegabyte(1 << 20, 'v');

// ---- header lines ----

TEST(FileSectionLine, HeadersAndTheirNames)
{
    // Each row pairs a line with a name and the two expected answers. Read together, the rows show
    // the rule: a header starts with '[' at its first byte, and after its last ']' only blanks, CR
    // or LF may follow. The name is every byte between the first '[' and that last ']', compared
    // exactly. So "[ global]" is a header but not global's, "[global]]" names "global]", and
    // "[a]b]" names "a]b".
    struct Case {
        std::string line;
        const char *name;
        int isSection;
        int isHeaderOfName;
    } const cases[] = {
        {"[global]\n", "global", 1, 1},
        {"[global]", "global", 1, 1},
        {"[global] \t\r\n", "global", 1, 1},
        {"[home dir]\n", "home dir", 1, 1},
        {"[ global]\n", "global", 1, 0},
        {"[global ]\n", "global", 1, 0},
        {" [global]\n", "global", 0, 0},
        {"[Global]\n", "global", 1, 0},
        {"[global]x\n", "global", 0, 0},
        {"[global] x\n", "global", 0, 0},
        {"[global]]\n", "global", 1, 0},
        {"[global\n", "global", 0, 0},
        {"[]\n", "", 1, 1},
        {"[\n", "", 0, 0},
        {"]\n", "", 0, 0},
        {"=\n", "", 0, 0},
        {"\n", "", 0, 0},
        {"", "", 0, 0},
        {"[[a]]", "[a]", 1, 1},
        {"[a]b]", "a]b", 1, 1},
        {"[a]\0\n"s, "a", 0, 0},  // a NUL byte is not white space
    };
    // The cases are checked in order, and the trace shows which line failed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The length is the whole std::string, so the embedded NUL of the last case is a byte the
        // functions must judge. Its c_str() alone would stop at that NUL and make the line look
        // like "[a]".
        const int cch = static_cast<int>(c.line.size());
        EXPECT_EQ(SLIBFileIsSectionLine(c.line.c_str(), cch), c.isSection);
        EXPECT_EQ(SLIBFileMatchSection(c.line.c_str(), cch, c.name), c.isHeaderOfName);
    }
}

// Only the first cch bytes are judged. "[a]xyz" with 3 is "[a]", a header of a; "[a]" with 2 is
// "[a", which has no ']'; zero bytes is no header.
TEST(FileSectionLine, OnlyTheGivenLengthCounts)
{
    EXPECT_EQ(SLIBFileIsSectionLine("[a]xyz", 3), 1);
    EXPECT_EQ(SLIBFileMatchSection("[a]xyz", 3, "a"), 1);
    EXPECT_EQ(SLIBFileIsSectionLine("[a]", 2), 0);
    EXPECT_EQ(SLIBFileMatchSection("[a]", 2, "a"), 0);
    EXPECT_EQ(SLIBFileIsSectionLine("[a]", 0), 0);
}

// IsSectionLine answers 0 on a refusal, the same as for "not a header", so only the error code
// tells them apart. MatchSection answers -1 instead.
TEST(FileSectionLine, Refusals)
{
    // The cases are a null line, a negative length and a null name, in that order.
    const struct {
        const char *line;
        int cch;
        const char *name;
    } cases[] = {{nullptr, 3, "a"}, {"[a]", -1, "a"}, {"[a]", 3, nullptr}};
    for (const auto &c : cases) {
        // IsSectionLine takes no name, so the null-name case checks only MatchSection.
        if (c.name != nullptr) {
            // The code is cleared first, so the check after each call sees what that call set and
            // not a code left over.
            SLIBErrSetCode(0);
            EXPECT_EQ(SLIBFileIsSectionLine(c.line, c.cch), 0);
            EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        }
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBFileMatchSection(c.line, c.cch, c.name), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    }
}

// ---- reading a section ----

struct GetCase {
    const char *what;
    std::string content;
    const char *name;
    Map expected;
};

// Taken together: keys and values are trimmed of blanks, and a value loses one pair of double
// quotes. A section ends at any line starting with '[', header or not. Only the first section of
// the name is read, and a later line of a key overwrites an earlier one. Text after a NUL is
// ignored, so "z\0=3" has no '=' and yields nothing.
const GetCase kGetCases[] = {
    {"pairs trimmed, up to the next header", "[a]\nx = 1\ny=\"two\"\n[b]\nz=9\n", "a", {{"x", "1"}, {"y", "two"}}},
    {"a section further down", "top=0\n[a]\nx=1\n[b]\nz = 9 ", "b", {{"z", "9"}}},
    {"missing section: nothing", "[a]\nx=1\n", "b", {}},
    {"ends at a line starting with [ that is no header", "[a]\nx=1\n[junk\ny=2\n", "a", {{"x", "1"}}},
    {"a later line of a key wins", "[a]\nx=1\nx=2\n", "a", {{"x", "2"}}},
    {"comment lines with = are pairs", "[a]\n#c=1\n; d = 2\n", "a", {{"#c", "1"}, {"; d", "2"}}},
    {"lines without =, with an empty key, or blank are skipped", "[a]\nflag\n=v\n \t= w\n\nx=1\n", "a",
     {{"x", "1"}}},
    {"only the first = splits", "[a]\nurl=a=b\n", "a", {{"url", "a=b"}}},
    {"nothing after =: an empty value", "[a]\nx=\ny = \"\"\n", "a", {{"x", ""}, {"y", ""}}},
    {"only the first section of the name", "[a]\nx=1\n[a]\ny=2\n", "a", {{"x", "1"}}},
    {"a header with a blank is not the name's", " [a]\nx=1\n[ a]\ny=2\n", "a", {}},
    {"trailing blanks after the header", "[a] \t\nx=1\n", "a", {{"x", "1"}}},
    {"CR LF", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "a", {{"x", "1"}}},
    {"NUL ends a line's text", "[a]\nx=1\0y=2\nz\0=3\n"s, "a", {{"x", "1"}}},
    {"last line without newline", "[a]\nx=1", "a", {{"x", "1"}}},
    {"header as the last line", "x=1\n[a]", "a", {}},
    {"lines of only =, ] and [", "[a]\n=\n]\n]=1\n[\nx=1\n", "a", {{"]", "1"}}},
    {"empty section name", "[]\nx=1\n", "", {{"x", "1"}}},
    {"1 MB value", "[a]\nbig=" + kMegabyte + "\nz=1", "a", {{"big", kMegabyte}, {"z", "1"}}},
    {"1 MB lines before the section", kMegabyte + "\n[a]\nx=1\n", "a", {{"x", "1"}}},
};

// One FileDir is reused; each case replaces its content and reads into a fresh hash. The return is
// compared with the number of expected pairs.
TEST(FileGetSection, Reads)
{
    FileDir f;
    for (const auto &c : kGetCases) {
        SCOPED_TRACE(c.what);
        f.Put(c.content);
        PSLIBSZHASH hash = SLIBSzHashAlloc(0);
        EXPECT_EQ(SLIBFileGetSection(f.c_path(), c.name, &hash), static_cast<int>(c.expected.size()));
        EXPECT_EQ(linetest::Contents(hash), c.expected);
        SLIBSzHashFree(hash);
    }
}

// The return counts the entries in the hash after the read, not the pairs read: x is overwritten,
// y is added and z is kept, which makes 3. A missing section adds nothing and still returns 3.
TEST(FileGetSection, AddsToWhatTheHashHolds)
{
    FileDir f;
    f.Put("[a]\nx=1\ny=2\n"s);
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    SLIBSzHashSetValue(&hash, "x", "old");
    SLIBSzHashSetValue(&hash, "z", "26");
    EXPECT_EQ(SLIBFileGetSection(f.c_path(), "a", &hash), 3);
    EXPECT_EQ(linetest::Contents(hash), (Map{{"x", "1"}, {"y", "2"}, {"z", "26"}}));
    EXPECT_EQ(SLIBFileGetSection(f.c_path(), "missing", &hash), 3);
    SLIBSzHashFree(hash);
}

// A null hash pointer and a pointer to a null hash are both bad parameters. A path that does not
// exist and a directory both fail with SLIB_ERR_OPEN.
TEST(FileGetSection, Failures)
{
    FileDir f;
    f.Put("[a]\nx=1\n"s);
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    PSLIBSZHASH noHash = nullptr;
    struct Case {
        const char *what;
        const char *file;
        const char *name;
        PSLIBSZHASH *ppHash;
        unsigned err;
    } const cases[] = {
        {"null file", nullptr, "a", &hash, SLIB_ERR_BAD_PARAMETER},
        {"null name", f.c_path(), nullptr, &hash, SLIB_ERR_BAD_PARAMETER},
        {"null hash pointer", f.c_path(), "a", nullptr, SLIB_ERR_BAD_PARAMETER},
        {"no hash", f.c_path(), "a", &noHash, SLIB_ERR_BAD_PARAMETER},
        {"missing file", "/nonexistent/f.conf", "a", &hash, SLIB_ERR_OPEN},
        {"directory", f.dir().c_str(), "a", &hash, SLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBFileGetSection(c.file, c.name, c.ppHash), -1);
        EXPECT_EQ(SLIBErrGet(), c.err);
    }
    // The same hash went through all six failing calls, and none of them left a pair in it.
    EXPECT_EQ(hash->nItem, 0u);
    SLIBSzHashFree(hash);
}

// ---- appending and replacing sections ----

struct EditCase {
    const char *what;
    std::optional<std::string> initial;  // nullopt: no file
    const char *name;
    // With nullptr the header keeps its name; the "renamed" case passes "c".
    const char *newName;  // SetSection only
    Pairs pairs;
    const char *format;
    int rc;
    // kUntouched means the call must leave the error code as RunEdits preset it, that is, report
    // no error.
    unsigned err;
    std::string expected;
};

// Each case checks the return, the error code, the exact bytes and that no stray file is left in
// the directory. It also checks the inode: inPlace marks an edit that extends the same file,
// otherwise a successful edit must yield a new inode.
void RunEdits(const EditCase *cases, size_t n, bool inPlace,
              int (*edit)(const char *path, const EditCase &c, const SLIBSZHASH *hash))
{
    FileDir f;
    for (size_t i = 0; i < n; ++i) {
        const EditCase &c = cases[i];
        SCOPED_TRACE(c.what);
        f.Put(c.initial);
        const ino_t before = Inode(f.path());
        auto hash = HashOf(c.pairs);
        // The preset is distinct from every real code, so a call that touches the error code is
        // caught even when it writes 0.
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(edit(f.c_path(), c, hash.get()), c.rc);
        EXPECT_EQ(SLIBErrGet(), c.err);
        EXPECT_EQ(f.Content(), c.expected);
        EXPECT_THAT(f.Leftovers(), IsEmpty());
        // Failures must leave the original file in place whatever the mode. With no initial file
        // there is no inode to compare.
        if (c.initial && (inPlace || c.rc < 0)) {
            EXPECT_EQ(Inode(f.path()), before) << "the same file";
        } else if (c.initial) {
            EXPECT_NE(Inode(f.path()), before) << "replaced by a rewrite";
        }
    }
}

// Home slots of 31: "ab" 12, "ba" 26, whatever the order of insertion.
const Pairs kTwo{{"ba", "2"}, {"ab", "1"}};

// AddSection returns 1 when it appends, 0 when a header of the name already exists, and -1 on
// failure. It first adds a newline missing at the end of the file. The default format writes k=v,
// and a missing file is not created.
const EditCase kAddCases[] = {
    {"appended after the last section", "[a]\nx=1\n", "b", nullptr, {{"k", "v"}}, nullptr, 1, kUntouched,
     "[a]\nx=1\n[b]\nk=v\n"},
    {"pairs in slot order", "[a]\n", "b", nullptr, kTwo, nullptr, 1, kUntouched, "[a]\n[b]\nab=1\nba=2\n"},
    {"a newline first after a last line without one", "[a]\nx=1", "b", nullptr, {{"k", "v"}}, nullptr, 1,
     kUntouched, "[a]\nx=1\n[b]\nk=v\n"},
    {"to an empty file", "", "b", nullptr, {{"k", "v"}}, nullptr, 1, kUntouched, "[b]\nk=v\n"},
    {"empty hash: the header alone", "[a]\n", "b", nullptr, {}, nullptr, 1, kUntouched, "[a]\n[b]\n"},
    {"the caller's format", "", "b", nullptr, {{"k", "v"}}, "\t%s=\"%s\"\n", 1, kUntouched, "[b]\n\tk=\"v\"\n"},
    {"existing section: nothing added", "[b]\nx=1\n", "b", nullptr, {{"k", "v"}}, nullptr, 0, kUntouched,
     "[b]\nx=1\n"},
    {"existing section with trailing blanks", "[a]\n[b] \r\n", "b", nullptr, {{"k", "v"}}, nullptr, 0, kUntouched,
     "[a]\n[b] \r\n"},
    {"a header with a blank is another section's", " [b]\n[ b]\n", "b", nullptr, {{"k", "v"}}, nullptr, 1,
     kUntouched, " [b]\n[ b]\n[b]\nk=v\n"},
    {"other bytes kept", "x\0y\r\n[\n]\n="s, "b", nullptr, {{"k", "v"}}, nullptr, 1, kUntouched,
     "x\0y\r\n[\n]\n=\n[b]\nk=v\n"s},
    // A format the hash writer refuses is found before the file is touched:
    // not even the missing newline is added.
    {"format without =", "[a]\nx=1", "b", nullptr, {{"k", "v"}}, "%s %s\n", -1, SLIB_ERR_BAD_PARAMETER,
     "[a]\nx=1"},
    {"missing file: not made", std::nullopt, "b", nullptr, {{"k", "v"}}, nullptr, -1, SLIB_ERR_OPEN, ""},
};

// true: an append must keep the file's inode.
TEST(FileAddSection, Appends)
{
    RunEdits(kAddCases, std::size(kAddCases), true, [](const char *path, const EditCase &c, const SLIBSZHASH *hash) {
        return ErrSLIBFileAddSection(path, c.name, hash, c.format);
    });
}

// SetSection rewrites the whole file. Every section of the name gets a plain header, renamed if
// asked, then the new pairs, then its own comment lines; other pair lines and blank lines go.
// Lines outside those sections stay byte for byte.
const EditCase kSetCases[] = {
    {"pairs replaced, other sections kept", "[a]\nx=1\ny=2\n[b]\nz=3\n", "a", nullptr, {{"x", "9"}}, nullptr, 1,
     kUntouched, "[a]\nx=9\n[b]\nz=3\n"},
    {"renamed", "[a]\nx=1\n[b]\nz=3\n", "a", "c", {{"x", "9"}}, nullptr, 1, kUntouched, "[c]\nx=9\n[b]\nz=3\n"},
    {"pairs in slot order, the caller's format", "[a]\nx=1\n", "a", nullptr, kTwo, "\t%s = %s\n", 1, kUntouched,
     "[a]\n\tab = 1\n\tba = 2\n"},
    {"comment lines stay and follow the new pairs", "[a]\n# note\nx=1\n;n=2\n[b]\n", "a", nullptr, {{"x", "9"}},
     nullptr, 1, kUntouched, "[a]\nx=9\n# note\n;n=2\n[b]\n"},
    {"blank lines in the section go", "[a]\nx=1\n\n[b]\n", "a", nullptr, {{"x", "9"}}, nullptr, 1, kUntouched,
     "[a]\nx=9\n[b]\n"},
    {"the last section, to the end of the file", "[b]\nz=1\n[a]\nx=1\ny=2", "a", nullptr, {{"x", "9"}}, nullptr, 1,
     kUntouched, "[b]\nz=1\n[a]\nx=9\n"},
    {"ends at a line starting with [, which is kept", "[a]\nx=1\n[junk\ny=2\n", "a", nullptr, {{"x", "9"}},
     nullptr, 1, kUntouched, "[a]\nx=9\n[junk\ny=2\n"},
    {"every section of the name", "[a]\nx=1\n[b]\n[a]\ny=2\n", "a", nullptr, {{"k", "v"}}, nullptr, 1, kUntouched,
     "[a]\nk=v\n[b]\n[a]\nk=v\n"},
    {"header with trailing blanks rewritten plain", "[a] \r\nx=1\r\n[b]\r\n", "a", nullptr, {{"x", "9"}}, nullptr,
     1, kUntouched, "[a]\nx=9\n[b]\r\n"},
    {"empty hash: the header alone", "[a]\nx=1\n[b]\n", "a", nullptr, {}, nullptr, 1, kUntouched, "[a]\n[b]\n"},
    {"lines outside byte for byte", "top\0x\r\n=\n]\n[a]\nx=1\n[b]\nq\0r\n"s, "a", nullptr, {{"x", "9"}}, nullptr,
     1, kUntouched, "top\0x\r\n=\n]\n[a]\nx=9\n[b]\nq\0r\n"s},
    {"1 MB line in the section goes", "[a]\nbig=" + kMegabyte + "\n[b]\n", "a", nullptr, {{"x", "9"}}, nullptr, 1,
     kUntouched, "[a]\nx=9\n[b]\n"},
    // Not there: 0, and the file is rewritten all the same, with its content.
    {"missing section", "[a]\nx=1\n", "b", nullptr, {{"k", "v"}}, nullptr, 0, SLIB_ERR_NOT_FOUND, "[a]\nx=1\n"},
    {"a header with a blank is another section's", " [a]\nx=1\n", "a", nullptr, {{"k", "v"}}, nullptr, 0,
     SLIB_ERR_NOT_FOUND, " [a]\nx=1\n"},
    {"format without =", "[a]\nx=1\n", "a", nullptr, {{"k", "v"}}, "%s %s\n", -1, SLIB_ERR_BAD_PARAMETER,
     "[a]\nx=1\n"},
    {"missing file", std::nullopt, "a", nullptr, {{"k", "v"}}, nullptr, -1, SLIB_ERR_OPEN, ""},
};

// false: every edit with rc 0 or 1 must produce a new inode, including the "missing section" case
// that returns 0.
TEST(FileSetSection, Replaces)
{
    RunEdits(kSetCases, std::size(kSetCases), false, [](const char *path, const EditCase &c, const SLIBSZHASH *hash) {
        return ErrSLIBFileSetSection(path, c.name, c.newName, hash, c.format);
    });
}

// Lambdas without captures convert to the function pointer that Case holds. Each call must fail
// before the file or its directory is touched.
TEST(FileSectionEdits, Refusals)
{
    FileDir f;
    f.Put("[a]\nx=1\n"s);
    auto hash = HashOf({{"k", "v"}});
    struct Case {
        const char *what;
        int (*call)(const char *path, const SLIBSZHASH *hash);
    } const cases[] = {
        {"AddSection: null file", [](const char *, const SLIBSZHASH *h) { return ErrSLIBFileAddSection(nullptr, "b", h, nullptr); }},
        {"AddSection: null name", [](const char *p, const SLIBSZHASH *h) { return ErrSLIBFileAddSection(p, nullptr, h, nullptr); }},
        {"AddSection: null hash", [](const char *p, const SLIBSZHASH *) { return ErrSLIBFileAddSection(p, "b", nullptr, nullptr); }},
        {"SetSection: null file",
         [](const char *, const SLIBSZHASH *h) { return ErrSLIBFileSetSection(nullptr, "a", nullptr, h, nullptr); }},
        {"SetSection: null name",
         [](const char *p, const SLIBSZHASH *h) { return ErrSLIBFileSetSection(p, nullptr, nullptr, h, nullptr); }},
        {"SetSection: null hash",
         [](const char *p, const SLIBSZHASH *) { return ErrSLIBFileSetSection(p, "a", nullptr, nullptr, nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SLIBErrSetCode(0);
        EXPECT_EQ(c.call(f.c_path(), hash.get()), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        EXPECT_EQ(f.Content(), "[a]\nx=1\n");
        EXPECT_THAT(f.Leftovers(), IsEmpty());
    }
}

// The format indents with a tab; GetSection trims it away on reading.
TEST(FileSectionEdits, RoundTrip)
{
    // What is appended or set reads back; SetSection's comments stay in the
    // section and, holding "=", read back as pairs of their own.
    FileDir f;
    f.Put("[global]\nworkgroup = HOME\n"s);
    auto share = HashOf({{"path", "/volume1/music"}, {"writeable", "yes"}});
    ASSERT_EQ(ErrSLIBFileAddSection(f.c_path(), "music", share.get(), "\t%s=%s\n"), 1);
    // The offset 0 shows the old lines are unchanged and the new header follows them directly.
    ASSERT_EQ(f.Content().find("[global]\nworkgroup = HOME\n[music]\n"), 0u);
    PSLIBSZHASH read = SLIBSzHashAlloc(0);
    EXPECT_EQ(SLIBFileGetSection(f.c_path(), "music", &read), 2);
    EXPECT_EQ(linetest::Contents(read), (Map{{"path", "/volume1/music"}, {"writeable", "yes"}}));
    SLIBSzHashFree(read);

    // A comment line holding '=' is written straight into the file, at the end of the music
    // section.
    testsupport::WriteFile(f.path(), f.Content() + "# was=no\n");
    auto changed = HashOf({{"writeable", "no"}});
    // After the rename, songs holds the new pair and then the kept comment. The comment reads back
    // as key "# was" with value "no", so the count is 2.
    ASSERT_EQ(ErrSLIBFileSetSection(f.c_path(), "music", "songs", changed.get(), "\t%s=%s\n"), 1);
    read = SLIBSzHashAlloc(0);
    EXPECT_EQ(SLIBFileGetSection(f.c_path(), "songs", &read), 2);
    EXPECT_EQ(linetest::Contents(read), (Map{{"writeable", "no"}, {"# was", "no"}}));
    SLIBSzHashFree(read);
    read = SLIBSzHashAlloc(0);
    // global is outside the edited section and still holds its one pair.
    EXPECT_EQ(SLIBFileGetSection(f.c_path(), "global", &read), 1);
    SLIBSzHashFree(read);
}

}  // namespace
