// Line operations: matching a line, reading, adding and replacing lines, and
// replacing text in every line. Exact file contents after each edit, and whether
// the file was rewritten (a new inode) or changed in place. What every editor
// keeps and leaves after a failure is in edit_safety_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "line_test_support.h"
#include "slib/err.h"
#include "slib/file.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using linetest::FileDir;
using linetest::Inode;
using linetest::kUntouched;
using ::testing::IsEmpty;

// 1<<20 = 1048576 bytes of 'x' with no newline, so it never matches a pattern containing anything
// but 'x'. The replace table relies on its length: 1048576 / 4 = 262144 = 1<<18 non-overlapping
// "xxxx" runs.
const std::string kMegabyte(1 << 20, 'x');

// ---- matching ----

TEST(FileLineMatch, Lines)
{
    // One call to SLIBFileLineMatch. The line is passed with its newline, if any, so a pattern can
    // reach up to the newline. match is the expected return, 1 for a match and 0 for none.
    struct Case {
        const char *what;
        const char *line;
        const char *pattern;
        int flags;
        int match;
    } const cases[] = {
        {"anywhere in the line", "pid file = /run/x\n", "file =", 0, 1},
        {"not in the line", "pid file\n", "lock", 0, 0},
        {"prefix", "smmsp:x:25:\n", "smmsp:", OP_MATCH_PREFIX, 1},
        {"prefix elsewhere in the line", "xsmmsp:x\n", "smmsp:", OP_MATCH_PREFIX, 0},
        {"suffix before the newline", "a b c\n", "b c", OP_MATCH_SUFFIX, 1},
        {"suffix of a line without newline", "a b c", "b c", OP_MATCH_SUFFIX, 1},
        {"suffix: a trailing blank is text", "a b c \n", "b c", OP_MATCH_SUFFIX, 0},
        {"suffix: a CR is text", "abc\r\n", "abc", OP_MATCH_SUFFIX, 0},
        {"suffix: text up to the first newline", "abc\ndef", "def", OP_MATCH_SUFFIX, 0},
        {"suffix: text up to the first newline, ends there", "abc\ndef", "abc", OP_MATCH_SUFFIX, 1},
        {"suffix longer than the line", "bc\n", "abc", OP_MATCH_SUFFIX, 0},
        {"prefix wins over suffix", "ab yz\n", "ab", OP_MATCH_PREFIX | OP_MATCH_SUFFIX, 1},
        {"prefix wins over suffix, suffix not tried", "ab yz\n", "yz", OP_MATCH_PREFIX | OP_MATCH_SUFFIX, 0},
        {"# comment never matches", "#lock file = x\n", "lock", 0, 0},
        {"; comment never matches", ";lock\n", "lock", 0, 0},
        {"not even on its #", "#x\n", "#", OP_MATCH_PREFIX, 0},
        {"# after a blank is no comment", " #lock\n", "lock", 0, 1},
        {"empty pattern matches any line", "x\n", "", 0, 1},
        {"empty pattern, empty line", "", "", 0, 1},
        {"case counts", "Use Chroot = No\n", "use chroot", 0, 0},
        {"OP_MATCH_NOCASE", "Use Chroot = No\n", "use chroot", OP_MATCH_NOCASE, 1},
        {"OP_MATCH_NOCASE prefix", "SMMSP:x\n", "smmsp:", OP_MATCH_NOCASE | OP_MATCH_PREFIX, 1},
        {"OP_MATCH_NOCASE suffix", "path = /Volume1\n", "/volume1", OP_MATCH_NOCASE | OP_MATCH_SUFFIX, 1},
        {"OP_MATCH_NOCASE beyond ASCII", "\xc3\x84rger\n", "\xc3\xa4rg", OP_MATCH_NOCASE, 1},
        {"OP_MATCH_NOCASE full mapping", "Stra\xc3\x9f" "e 1\n", "STRASSE", OP_MATCH_NOCASE, 1},
        {"line not UTF-8, OP_MATCH_NOCASE", "\xff" "abc\n", "abc", OP_MATCH_NOCASE, 0},
        {"line not UTF-8, case counts", "\xff" "abc\n", "abc", 0, 1},
        {"pattern not UTF-8, OP_MATCH_NOCASE", "abc\n", "\xff", OP_MATCH_NOCASE, 0},
        {"other flags do not change the match", "abc\n", "b", OP_MATCH_LAST | OP_INSERT_AFTER, 1},
    };
    // SCOPED_TRACE labels each failure with the case's description, since all cases share one
    // test.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SLIBFileLineMatch(c.line, c.pattern, c.flags), c.match);
    }
}

// Each bad argument makes SLIBFileLineMatch return 0, the same as no match. Only the error code
// set to SLIB_ERR_BAD_PARAMETER tells a refusal apart from a miss.
TEST(FileLineMatch, Refusals)
{
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
    } const cases[] = {{nullptr, "a", 0}, {"a", nullptr, 0}, {"a", "a", -1}};
    for (const auto &c : cases) {
        // The code is cleared first so that a value left by an earlier call cannot pass the check.
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBFileLineMatch(c.line, c.pattern, c.flags), 0);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    }
}

// ---- reading a line ----

struct GetLineCase {
    // Describes the case in the SCOPED_TRACE output.
    const char *what;
    std::string content;
    // Passed to SLIBFileGetLine as the text to match in each line.
    const char *pattern;
    int flags;
    int cbBuf;
    // Bytes used in the buffer, the terminating NUL included. For example, "use x" gives 6 and an
    // empty line gives 1. A return of 0 means no match and -1 means the buffer was too small.
    int rc;
    const char *value;  // the buffer afterwards, zero-filled to its end; null: untouched
    // The expected error code afterwards. kUntouched means the code preset by the test was left
    // unchanged.
    unsigned err;
};

// "one byte short": "abcd" needs 5 bytes but the buffer has 4, so the call returns -1 and
// zero-fills the buffer. With OP_MATCH_LAST only the last match must fit, so an earlier line that
// is too long does not fail the call. In "1 MB line measured" the megabyte line matches "xxx" and
// needs 1048577 bytes against 64, so the line is measured even though it cannot be returned.
const GetLineCase kGetLineCases[] = {
    {"first match, without its newline", "a=1\nuse x\nuse y\n", "use", 0, 16, 6, "use x", kUntouched},
    {"OP_MATCH_LAST: the last match", "a=1\nuse x\nuse y\n", "use", OP_MATCH_LAST, 16, 6, "use y", kUntouched},
    {"last line without newline, whole", "a\nthe end", "end", 0, 16, 8, "the end", kUntouched},
    {"only the newline goes, a CR stays", "x\r\n", "x", 0, 16, 3, "x\r", kUntouched},
    {"fits exactly", "abc\n", "abc", 0, 4, 4, "abc", kUntouched},
    {"one byte short: buffer cleared", "abcd\n", "abc", 0, 4, -1, "", SLIB_ERR_BUF_TOO_SMALL},
    {"OP_MATCH_LAST: long, then short that fits", "abcdef\nabc\n", "abc", OP_MATCH_LAST, 4, 4, "abc", kUntouched},
    {"OP_MATCH_LAST: short, then long that does not", "abc\nabcdef\n", "abc", OP_MATCH_LAST, 4, -1, "",
     SLIB_ERR_BUF_TOO_SMALL},
    {"no match: buffer untouched", "a\n", "b", 0, 8, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"empty file", "", "a", 0, 8, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"comment skipped", "#use x\n;use z\nuse y\n", "use", 0, 16, 6, "use y", kUntouched},
    {"prefix", "x auth users = a\nauth users = b\n", "auth users =", OP_MATCH_PREFIX, 32, 15, "auth users = b",
     kUntouched},
    {"suffix", "a = no\nb = yes\n", "yes", OP_MATCH_SUFFIX, 16, 8, "b = yes", kUntouched},
    {"suffix of a last line without newline", "b = yes\na = no", "no", OP_MATCH_SUFFIX, 16, 7, "a = no", kUntouched},
    {"ignoring case", "USE CHROOT = NO\n", "use chroot", OP_MATCH_NOCASE, 32, 16, "USE CHROOT = NO", kUntouched},
    {"empty line matched by the empty pattern", "\nx\n", "", 0, 8, 1, "", kUntouched},
    // A line is text up to its first NUL byte.
    {"NUL ends the line's text", "ab\0cd\n"s, "ab", 0, 16, 3, "ab", kUntouched},
    {"text after a NUL is not matched", "ab\0cd\n"s, "cd", 0, 16, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"lines of only [, ] and =", "[\n]\n=\n", "=", 0, 8, 2, "=", kUntouched},
    {"1 MB line measured", "y\n" + kMegabyte + "\n", "xxx", 0, 64, -1, "", SLIB_ERR_BUF_TOO_SMALL},
    {"1 MB line before the match", kMegabyte + "\nuse y", "use", 0, 16, 6, "use y", kUntouched},
};

// One FileDir is reused, and Put replaces the file's content before each case.
TEST(FileGetLine, Lines)
{
    FileDir f;
    for (const auto &c : kGetLineCases) {
        SCOPED_TRACE(c.what);
        f.Put(c.content);
        // The buffer is prefilled with 'Z' so that a buffer left untouched can be told apart from
        // one that was zero-filled.
        std::string buf(static_cast<size_t>(c.cbBuf), 'Z');
        // kUntouched is preset so that a call which sets no error leaves exactly that value to
        // compare against.
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBFileGetLine(f.c_path(), c.pattern, buf.data(), c.cbBuf, c.flags), c.rc);
        EXPECT_EQ(SLIBErrGet(), c.err);
        // The expected buffer is all 'Z' when value is null. Otherwise it is all NUL bytes with
        // value copied to its start, which checks the zero fill past the text.
        std::string expected(static_cast<size_t>(c.cbBuf), c.value != nullptr ? '\0' : 'Z');
        if (c.value != nullptr) expected.replace(0, std::strlen(c.value), c.value);
        EXPECT_EQ(buf, expected);
    }
}

// The buffer is exactly 1048577 bytes, the megabyte line plus its NUL, so the return equals the
// buffer size. Only that line contains "xx"; "a" and "b" do not.
TEST(FileGetLine, WholeMegabyteLine)
{
    FileDir f;
    f.Put("a\n" + kMegabyte + "\nb\n");
    std::vector<char> buf(kMegabyte.size() + 1);
    ASSERT_EQ(SLIBFileGetLine(f.c_path(), "xx", buf.data(), static_cast<int>(buf.size()), 0),
              static_cast<int>(buf.size()));
    EXPECT_EQ(std::string(buf.data()), kMegabyte);
}

// Every refusal returns -1. A size of 0 is refused as a bad parameter, and both a missing path and
// a directory are reported as SLIB_ERR_OPEN.
TEST(FileGetLine, Failures)
{
    FileDir f;
    f.Put("a\n"s);
    char buf[8];
    struct Case {
        const char *what;
        const char *file;
        const char *pattern;
        char *buf;
        int cb;
        int flags;
        unsigned err;
    } const cases[] = {
        {"null file", nullptr, "a", buf, 8, 0, SLIB_ERR_BAD_PARAMETER},
        {"null pattern", f.c_path(), nullptr, buf, 8, 0, SLIB_ERR_BAD_PARAMETER},
        {"null buffer", f.c_path(), "a", nullptr, 8, 0, SLIB_ERR_BAD_PARAMETER},
        {"size 0", f.c_path(), "a", buf, 0, 0, SLIB_ERR_BAD_PARAMETER},
        {"negative size", f.c_path(), "a", buf, -1, 0, SLIB_ERR_BAD_PARAMETER},
        {"negative flags", f.c_path(), "a", buf, 8, -1, SLIB_ERR_BAD_PARAMETER},
        {"missing file", "/nonexistent/f.conf", "a", buf, 8, 0, SLIB_ERR_OPEN},
        {"directory", f.dir().c_str(), "a", buf, 8, 0, SLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBFileGetLine(c.file, c.pattern, c.buf, c.cb, c.flags), -1);
        EXPECT_EQ(SLIBErrGet(), c.err);
    }
}

// ---- editing ----

enum class Inodes { kSame, kNew, kAny };  // the file afterwards: the old one, a replacement, either

struct EditCase {
    const char *what;
    // Put with nullopt leaves the path without a file.
    std::optional<std::string> initial;  // nullopt: no file
    const char *pattern;
    // Null text means "no new line": SetLine then deletes the matched line. AddLine refuses a null
    // text (see Refusals).
    const char *text;  // the new line (AddLine, SetLine)
    int flags;
    // 1 for an edit and 0 for no match in AddLine and SetLine. ReplaceSubStr returns the number of
    // replacements made.
    int rc;
    unsigned err;
    std::string expected;
    // Whether the file must keep its inode, which means it was edited in place, or get a new one,
    // which means it was rewritten.
    Inodes inode;
};

// Runs each case against the same FileDir. The inode is read before the edit so it can be compared
// afterwards. Leftovers must be empty after every case, success or not. kAny skips the inode
// check; the tables use it where no file existed beforehand.
void RunEdits(const EditCase *cases, size_t n, int (*edit)(const char *, const EditCase &))
{
    FileDir f;
    for (size_t i = 0; i < n; ++i) {
        const EditCase &c = cases[i];
        SCOPED_TRACE(c.what);
        f.Put(c.initial);
        const ino_t before = Inode(f.path());
        // Presets the error code so a successful edit can be checked to leave it alone.
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(edit(f.c_path(), c), c.rc);
        EXPECT_EQ(SLIBErrGet(), c.err);
        EXPECT_EQ(f.Content(), c.expected);
        EXPECT_THAT(f.Leftovers(), IsEmpty());
        if (c.inode == Inodes::kSame) {
            EXPECT_EQ(Inode(f.path()), before) << "changed in place";
        }
        if (c.inode == Inodes::kNew) {
            EXPECT_NE(Inode(f.path()), before) << "replaced by a rewrite";
        }
    }
}

// Three rsyncd-style lines, each ending in a newline.
const std::string kRsyncd = "pid file = /run/rsyncd.pid\nlock file = /run/rsyncd.lock\nlog file = /var/log/rsync\n";
constexpr int kAfter = OP_INSERT_AFTER;

// With a pattern, the line goes before the first match, or the last with OP_MATCH_LAST, or after
// it with OP_INSERT_AFTER. These edits rewrite the file. Without a pattern, the line goes at the
// top by rewrite, or is appended in place with OP_INSERT_AFTER. An append after a last line with
// no newline adds one first: "a" becomes "a\nnew\n". A missing file is created even when a pattern
// is given. In the 1 MB case the pattern "k\n" holds the newline, which matching allows because a
// line is matched with its newline.
const EditCase kAddLineCases[] = {
    {"after the first line with the pattern", kRsyncd, "lock file =", "use chroot = no", kAfter, 1, kUntouched,
     "pid file = /run/rsyncd.pid\nlock file = /run/rsyncd.lock\nuse chroot = no\nlog file = /var/log/rsync\n",
     Inodes::kNew},
    {"before it without OP_INSERT_AFTER", kRsyncd, "lock file =", "use chroot = no", 0, 1, kUntouched,
     "pid file = /run/rsyncd.pid\nuse chroot = no\nlock file = /run/rsyncd.lock\nlog file = /var/log/rsync\n",
     Inodes::kNew},
    {"the first of several matches", "k=1\nk=2\n", "k", "new", 0, 1, kUntouched, "new\nk=1\nk=2\n", Inodes::kNew},
    {"OP_MATCH_LAST: before the last match", "k=1\nx\nk=2\n", "k", "new", OP_MATCH_LAST, 1, kUntouched,
     "k=1\nx\nnew\nk=2\n", Inodes::kNew},
    {"after a last line without newline", "k=1\nk=2", "k", "new", OP_MATCH_LAST | kAfter, 1, kUntouched,
     "k=1\nk=2\nnew\n", Inodes::kNew},
    {"before a last line without newline", "a\nk", "k", "new", 0, 1, kUntouched, "a\nnew\nk", Inodes::kNew},
    {"no line matches: unchanged", "a\n#lock file = x\n", "lock file =", "use chroot = no", kAfter, 0,
     SLIB_ERR_NOT_FOUND, "a\n#lock file = x\n", Inodes::kSame},
    {"pattern on an empty file", "", "x", "new", 0, 0, SLIB_ERR_NOT_FOUND, "", Inodes::kSame},
    {"no pattern: at the top", "a\nb\n", nullptr, "new", 0, 1, kUntouched, "new\na\nb\n", Inodes::kNew},
    {"no pattern, top of an empty file", "", nullptr, "new", 0, 1, kUntouched, "new\n", Inodes::kNew},
    {"no pattern, OP_INSERT_AFTER: appended in place", "a\nb\n", nullptr, "new", kAfter, 1, kUntouched,
     "a\nb\nnew\n", Inodes::kSame},
    {"appended after a last line without newline", "a", nullptr, "new", kAfter, 1, kUntouched, "a\nnew\n",
     Inodes::kSame},
    {"appended to an empty file", "", nullptr, "new", kAfter, 1, kUntouched, "new\n", Inodes::kSame},
    {"missing file: created with the line", std::nullopt, nullptr, "new", 0, 1, kUntouched, "new\n", Inodes::kAny},
    {"missing file and a pattern: created all the same", std::nullopt, "x", "new", kAfter, 1, kUntouched, "new\n",
     Inodes::kAny},
    {"prefix", "xk\nk\n", "k", "new", OP_MATCH_PREFIX, 1, kUntouched, "xk\nnew\nk\n", Inodes::kNew},
    {"ignoring case", "A\nb\n", "a", "new", OP_MATCH_NOCASE | kAfter, 1, kUntouched, "A\nnew\nb\n", Inodes::kNew},
    {"an empty new line", "a\n", nullptr, "", 0, 1, kUntouched, "\na\n", Inodes::kNew},
    {"other lines byte for byte", "a\r\nb\0c\n[\n]\n=\nk\ntail"s, "k", "new", kAfter, 1, kUntouched,
     "a\r\nb\0c\n[\n]\n=\nk\nnew\ntail"s, Inodes::kNew},
    {"1 MB lines around", kMegabyte + "\nk\n" + kMegabyte, "k\n", "new", kAfter, 1, kUntouched,
     kMegabyte + "\nk\nnew\n" + kMegabyte, Inodes::kNew},
};

// The lambda adapts SLIBFileAddLine to RunEdits' signature, taking pattern, text and flags from
// the case.
TEST(FileAddLine, Edits)
{
    RunEdits(kAddLineCases, std::size(kAddLineCases),
             [](const char *path, const EditCase &c) { return SLIBFileAddLine(path, c.pattern, c.text, c.flags); });
}

// SetLine replaces the first match, or only the last with OP_MATCH_LAST. With null text it deletes
// the line instead. A replaced last line always ends with a newline, while a line deleted from the
// end leaves nothing behind. A missing file is created, and created empty when text is null. In
// "prefix", "bob:" is not a prefix of "bob2:pw", so the third line is the one replaced.
const EditCase kSetLineCases[] = {
    {"the first match replaced", "k=1\nx\nk=2\n", "k", "k=9", 0, 1, kUntouched, "k=9\nx\nk=2\n", Inodes::kNew},
    {"OP_MATCH_LAST: only the last", "k=1\nx\nk=2\n", "k", "k=9", OP_MATCH_LAST, 1, kUntouched, "k=1\nx\nk=9\n",
     Inodes::kNew},
    {"no new line: deleted", "a\nk=1\nb\n", "k", nullptr, 0, 1, kUntouched, "a\nb\n", Inodes::kNew},
    {"no new line, OP_MATCH_LAST: the last deleted", "k=1\nk=2\n", "k", nullptr, OP_MATCH_LAST, 1, kUntouched,
     "k=1\n", Inodes::kNew},
    {"the only line deleted", "k\n", "k", nullptr, 0, 1, kUntouched, "", Inodes::kNew},
    {"a last line without newline gets one", "a\nk", "k", "k=9", 0, 1, kUntouched, "a\nk=9\n", Inodes::kNew},
    {"a last line without newline deleted", "a\nk", "k", nullptr, 0, 1, kUntouched, "a\n", Inodes::kNew},
    {"no match: unchanged", "a\n#k\n", "k", "x", 0, 0, SLIB_ERR_NOT_FOUND, "a\n#k\n", Inodes::kSame},
    {"missing file: created with the line", std::nullopt, "k", "k=1", 0, 1, kUntouched, "k=1\n", Inodes::kAny},
    {"missing file, no new line: created empty", std::nullopt, "k", nullptr, 0, 1, kUntouched, "", Inodes::kAny},
    {"prefix", "alice:pw\nbob2:pw\nbob:pw\n", "bob:", "bob:new", OP_MATCH_PREFIX, 1, kUntouched,
     "alice:pw\nbob2:pw\nbob:new\n", Inodes::kNew},
    {"suffix", "a yes\nb no\n", "no", "b yes", OP_MATCH_SUFFIX, 1, kUntouched, "a yes\nb yes\n", Inodes::kNew},
    {"other lines byte for byte", "a\r\nb\0k\nk\n[\n]\n=\ntail"s, "k", "new", 0, 1, kUntouched,
     "a\r\nb\0k\nnew\n[\n]\n=\ntail"s, Inodes::kNew},
    {"1 MB line replaced", "a\n" + kMegabyte + "\nb", "xx", "short", 0, 1, kUntouched, "a\nshort\nb",
     Inodes::kNew},
};

// The lambda adapts SLIBFileSetLine the same way AddLine is adapted above.
TEST(FileSetLine, Edits)
{
    RunEdits(kSetLineCases, std::size(kSetLineCases),
             [](const char *path, const EditCase &c) { return SLIBFileSetLine(path, c.pattern, c.text, c.flags); });
}

// pattern: the old text, text: the new text.
const EditCase kReplaceCases[] = {
    {"every occurrence in every line", "guest a guest\nb guest\n", "guest", "x", 0, 3, kUntouched, "x a x\nb x\n",
     Inodes::kNew},
    {"comment lines too", "#uams_guest.so\n;guest\n", "guest", "x", 0, 2, kUntouched, "#uams_x.so\n;x\n",
     Inodes::kNew},
    {"the new text holds the old: no second pass", "uams_guest.so\n", "guest", "noguest", 0, 1, kUntouched,
     "uams_noguest.so\n", Inodes::kNew},
    {"no overlap", "aaaa\naaa\n", "aa", "b", 0, 3, kUntouched, "bb\nba\n", Inodes::kNew},
    {"empty new text removes", "a-b-c\n", "-", "", 0, 2, kUntouched, "abc\n", Inodes::kNew},
    {"none: unchanged", "a\n", "b", "c", 0, 0, SLIB_ERR_NOT_FOUND, "a\n", Inodes::kSame},
    {"past a NUL byte", "a\0a\n"s, "a", "b", 0, 2, kUntouched, "b\0b\n"s, Inodes::kNew},
    {"not across lines", "a\nb\n", "a\nb", "x", 0, 0, SLIB_ERR_NOT_FOUND, "a\nb\n", Inodes::kSame},
    {"a line's own newline can be replaced", "ab\ncd\n", "b\n", "B\n", 0, 1, kUntouched, "aB\ncd\n", Inodes::kNew},
    {"CR LF kept", "a\r\n", "a", "b", 0, 1, kUntouched, "b\r\n", Inodes::kNew},
    {"last line without newline", "xa", "a", "b", 0, 1, kUntouched, "xb", Inodes::kNew},
    {"1 MB line", kMegabyte + "\n", "xxxx", "y", 0, 1 << 18, kUntouched, std::string(1 << 18, 'y') + "\n",
     Inodes::kNew},
};

// The return counts replacements. Matching runs left to right without overlap, so "aaaa" and "aaa"
// with "aa" give 2 + 1 = 3. Replaced text is not searched again. Comment lines are edited too, and
// unlike GetLine the search goes past a NUL byte. A match stays within one line, but that line's
// own newline can be part of it. The 1 MB case gives 1<<18 replacements. ReplaceSubStr takes no
// flags, so the case's flags are ignored.
TEST(FileReplaceSubStr, Edits)
{
    RunEdits(kReplaceCases, std::size(kReplaceCases),
             [](const char *path, const EditCase &c) { return SLIBFileReplaceSubStr(path, c.pattern, c.text); });
}

// Every refused call returns -1 with SLIB_ERR_BAD_PARAMETER and leaves "a\n" as it was. A null
// pattern is refused by SetLine but not by AddLine, where it means "no pattern". An empty old text
// is refused by ReplaceSubStr, but an empty new text is accepted, as the removal case above shows.
TEST(FileLineEdits, Refusals)
{
    FileDir f;
    f.Put("a\n"s);
    struct Case {
        const char *what;
        // Takes the test file's path. The null-file cases ignore it and pass nullptr instead.
        int (*call)(const char *path);
    } const cases[] = {
        {"AddLine: null file", [](const char *) { return SLIBFileAddLine(nullptr, "a", "b", 0); }},
        {"AddLine: null new line", [](const char *p) { return SLIBFileAddLine(p, "a", nullptr, 0); }},
        {"AddLine: negative flags", [](const char *p) { return SLIBFileAddLine(p, "a", "b", -1); }},
        {"SetLine: null file", [](const char *) { return SLIBFileSetLine(nullptr, "a", "b", 0); }},
        {"SetLine: null pattern", [](const char *p) { return SLIBFileSetLine(p, nullptr, "b", 0); }},
        {"SetLine: negative flags", [](const char *p) { return SLIBFileSetLine(p, "a", "b", -1); }},
        {"ReplaceSubStr: null file", [](const char *) { return SLIBFileReplaceSubStr(nullptr, "a", "b"); }},
        {"ReplaceSubStr: null old", [](const char *p) { return SLIBFileReplaceSubStr(p, nullptr, "b"); }},
        {"ReplaceSubStr: empty old", [](const char *p) { return SLIBFileReplaceSubStr(p, "", "b"); }},
        {"ReplaceSubStr: null new", [](const char *p) { return SLIBFileReplaceSubStr(p, "a", nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SLIBErrSetCode(0);
        EXPECT_EQ(c.call(f.c_path()), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        EXPECT_EQ(f.Content(), "a\n");
    }
}

// SLIBFileUnlink reports system failures through errno but a null path through the SLIB error
// code, so both are checked. A second unlink of the same path must fail with ENOENT.
TEST(FileUnlink, RemovesAFile)
{
    FileDir f;
    f.Put("a\n"s);
    EXPECT_EQ(SLIBFileUnlink(f.c_path()), 0);
    EXPECT_FALSE(f.Exists());
    // errno is reset before each failing call so that a value left over from an earlier call
    // cannot pass.
    errno = 0;
    EXPECT_EQ(SLIBFileUnlink(f.c_path()), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // A directory is refused with EISDIR, and the check below confirms the directory still exists.
    EXPECT_EQ(SLIBFileUnlink(f.dir().c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(access(f.dir().c_str(), F_OK), 0);
    // Cleared so that only this call can set SLIB_ERR_BAD_PARAMETER.
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBFileUnlink(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

}  // namespace
