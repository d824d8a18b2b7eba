// Reading settings files: one key, a yes/no key, many keys, and what a line's
// key is. Files of arbitrary paths live in a temporary directory; whatever
// may write to the system log runs in a virtual appliance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;
using testsupport::ApplianceRoot;
using testsupport::TempDir;
using testsupport::WriteFile;

// Lines sets this code before every call, so a case whose err is kUntouched checks that the call
// finished without writing any error code of its own.
constexpr unsigned kUntouched = 0xFFFF;  // error code left in place before a call that must not set one

// One row of the Lines table. On success rc is the value's length plus one for its terminator ("1"
// gives 2, "x y" gives 4), 0 means no value was found and -1 means the buffer was too small.
struct GetCase {
    const char *what;
    std::string content;
    const char *key;
    int flags;
    int cbBuf;  // -1: null buffer with size 0
    int rc;
    const char *value;  // expected buffer; null: left as it was
    unsigned err;
};

// 1 << 20 = 1048576 bytes of 'v'. A measured value of this size returns (1 << 20) + 1, the length
// plus the terminator.
const std::string kMegabyte(1 << 20, 'v');

// Buffer sizes include the terminator. "abc" in 4 bytes returns 4 and fills the buffer exactly,
// while "abcd" needs 5 and fails with -1. With OP_MATCH_LAST, an earlier match stays in the buffer
// when a later one does not fit, which is why "ab" survives the failed case.
const GetCase kGetCases[] = {
    {"first of two lines counts", "a=1\na=2\n", "a", 0, 64, 2, "1", kUntouched},
    {"OP_MATCH_LAST takes the last", "a=1\na=2\n", "a", OP_MATCH_LAST, 64, 2, "2", kUntouched},
    {"two quotes: empty value", "k=\"\"\n", "k", 0, 64, 1, "", kUntouched},
    {"nothing after =: no value", "k=\n", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"= at the very end: no value", "k=", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"key without =: no value", "k\n", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"blank after =: an empty value", "k= \n", "k", 0, 64, 1, "", kUntouched},
    {"absent key", "a=1\n", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"empty file", "", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"value fills the buffer exactly", "k=abc\n", "k", 0, 4, 4, "abc", kUntouched},
    {"value one byte too long", "k=abcd\n", "k", 0, 4, -1, nullptr, SLIB_ERR_BUF_TOO_SMALL},
    {"length only", "k=abcd\n", "k", 0, -1, 5, nullptr, kUntouched},
    {"length only, no value", "k=\n", "k", 0, -1, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"comment never matches", "#k=1\n;k=2\nk=3\n", "k", 0, 64, 2, "3", kUntouched},
    {"# after blanks is part of the key", " #k=1\n", "#k", 0, 64, 2, "1", kUntouched},
    {"blanks and quotes around key and value", "  k  =  \"x y\"  \n", "k", 0, 64, 4, "x y", kUntouched},
    {"quoted key", "\"k\"=v\n", "k", 0, 64, 2, "v", kUntouched},
    {"blanks inside quotes stay", "k=\" x \"\n", "k", 0, 64, 4, " x ", kUntouched},
    {"inner quotes stay", "k=a\"b\"c\n", "k", 0, 64, 6, "a\"b\"c", kUntouched},
    {"only the first = splits", "k=a=b\n", "k", 0, 64, 4, "a=b", kUntouched},
    {"keys are case-sensitive", "K=1\n", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"a key is not a prefix", "key=1\n", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"first line without value ends the search", "k=\nk=1\n", "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"OP_MATCH_LAST keeps a value over a later empty line", "k=1\nk=\n", "k", OP_MATCH_LAST, 64, 2, "1",
     kUntouched},
    {"OP_MATCH_LAST: long then short fits", "k=abcdefgh\nk=ab\n", "k", OP_MATCH_LAST, 4, 3, "ab", kUntouched},
    {"OP_MATCH_LAST: short then long fails, buffer keeps the short", "k=ab\nk=abcdefgh\n", "k", OP_MATCH_LAST, 4,
     -1, "ab", SLIB_ERR_BUF_TOO_SMALL},
    {"no trailing newline", "a=1\nk=end", "k", 0, 64, 4, "end", kUntouched},
    {"CR LF line end is trimmed", "k=1\r\n", "k", 0, 64, 2, "1", kUntouched},
    // A CR counts as value text before it is trimmed: "k=" + CR LF is an empty value, not none.
    {"CR LF after =: empty value", "k=\r\n", "k", 0, 64, 1, "", kUntouched},
    {"line of only =", "=\n==\n=\nk=1\n", "k", 0, 64, 2, "1", kUntouched},
    // A line that starts with "=": its key is the first non-empty piece, its value what follows that piece's "=".
    {"leading = skipped for the key", "=k=v\n", "k", 0, 64, 2, "v", kUntouched},
    {"lone quote is no pair", "k=\"\n", "k", 0, 64, 2, "\"", kUntouched},
    {"unbalanced quote stays", "k=\"abc\n", "k", 0, 64, 5, "\"abc", kUntouched},
    // The readers see a line up to its first NUL byte.
    {"NUL ends the value", "k=ab\0cd\n"s, "k", 0, 64, 3, "ab", kUntouched},
    {"NUL before the =: the key has no value", "k\0=1\nk=2\n"s, "k", 0, 64, 0, nullptr, SLIB_ERR_NOT_FOUND},
    {"NUL line skipped", "\0k=1\nk=2\n"s, "k", 0, 64, 2, "2", kUntouched},
    {"1 MB line before the key", "x=" + kMegabyte + "\nk=1\n", "k", 0, 64, 2, "1", kUntouched},
    {"1 MB value measured", "k=" + kMegabyte + "\n", "k", 0, -1, (1 << 20) + 1, nullptr, kUntouched},
    {"1 MB value too long for 512", "k=" + kMegabyte, "k", 0, 512, -1, nullptr, SLIB_ERR_BUF_TOO_SMALL},
};

TEST(FileGetKeyValue, Lines)
{
    // Every case rewrites the same file, so no content from one case carries over into the next.
    TempDir dir;
    const std::string path = dir.file("settings.conf");
    for (const GetCase &c : kGetCases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.content);
        // The vector always has at least one byte so that data() points somewhere. When cbBuf is
        // -1 the call gets null and 0 instead.
        std::vector<char> buf(c.cbBuf > 0 ? static_cast<size_t>(c.cbBuf) : 1, '\0');
        // Only buffers of two or more bytes are seeded with "Z", so a buffer the call left alone
        // can be told apart from one it wrote. A one-byte buffer only gets the empty string, which
        // keeps strcpy inside it.
        std::strcpy(buf.data(), c.cbBuf > 1 ? "Z" : "");
        SLIBErrSetCode(kUntouched);
        // A negative cbBuf becomes a null buffer with size 0, which is the length-only request
        // ("length only" returns 5 for "abcd").
        const int rc = SLIBFileGetKeyValue(path.c_str(), c.key, c.cbBuf < 0 ? nullptr : buf.data(),
                                           c.cbBuf < 0 ? 0 : c.cbBuf, c.flags);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(SLIBErrGet(), c.err);
        // Only seeded buffers are checked. A null expected value means "Z" must still be there.
        if (c.cbBuf > 1) {
            EXPECT_STREQ(buf.data(), c.value != nullptr ? c.value : "Z");
        }
    }
}

TEST(FileGetKeyValue, WholeMegabyteValueIsCopied)
{
    TempDir dir;
    const std::string path = dir.file("big.conf");
    // The value is both quoted and padded with blanks, so the reader has to strip both from a 1 MB
    // value. The buffer is exactly the length plus one.
    WriteFile(path, "k = \"" + kMegabyte + "\"\n");
    std::vector<char> buf((1 << 20) + 1);
    ASSERT_EQ(SLIBFileGetKeyValue(path.c_str(), "k", buf.data(), static_cast<int>(buf.size()), 0), (1 << 20) + 1);
    EXPECT_EQ(std::string(buf.data()), kMegabyte);
}

TEST(FileGetKeyValue, Failures)
{
    TempDir dir;
    const std::string path = dir.file("s.conf");
    WriteFile(path, "k=1\n");
    char buf[8];
    struct Case {
        const char *what;
        const char *file;
        const char *key;
        char *buf;
        int cb;
        int flags;
        unsigned err;
    } const cases[] = {
        {"null file", nullptr, "k", buf, 8, 0, SLIB_ERR_BAD_PARAMETER},
        {"null key", path.c_str(), nullptr, buf, 8, 0, SLIB_ERR_BAD_PARAMETER},
        {"negative flags", path.c_str(), "k", buf, 8, -1, SLIB_ERR_BAD_PARAMETER},
        {"null buffer with a size", path.c_str(), "k", nullptr, 8, 0, SLIB_ERR_BAD_PARAMETER},
        {"missing file", "/nonexistent/s.conf", "k", buf, 8, 0, SLIB_ERR_OPEN},
        // Opening a directory works; reading it does not.
        {"directory", dir.path().c_str(), "k", buf, 8, 0, SLIB_ERR_READ},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The code is reset to 0 so that the expected error can only come from this call.
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBFileGetKeyValue(c.file, c.key, c.buf, c.cb, c.flags), -1);
        EXPECT_EQ(SLIBErrGet(), c.err);
    }
}

// The call edits the line in place: the first "=" is turned into a NUL. The after field records
// the line as read up to that NUL.
TEST(FileLineKeyMatch, KeyOfALine)
{
    struct Case {
        std::string line;
        const char *key;
        int match;
        std::string after;  // the line as the call leaves it (up to its first NUL)
    } const cases[] = {
        {"a=1\n", "a", 1, "a"},  // the first "=" becomes the end of the string
        {"a=1\n", "b", 0, "a"},
        {" \"a\" =1", "a", 1, " \"a\" "},
        {"#a=1", "a", 0, "#a=1"},
        {";a=1", "a", 0, ";a=1"},
        {"a\n", "a", 1, "a\n"},  // a line without "=" is all key
        {"=a=1", "a", 1, ""},
        {"==", "", 0, ""},
        {"", "", 0, ""},
        {"=\n", "", 1, ""},  // the key of "=" + newline is empty
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh, writable copy is made for each case because the call writes into the line.
        std::string line = c.line;
        EXPECT_EQ(SLIBFileLineKeyMatch(line.data(), c.key), c.match);
        // c_str() stops at the first NUL, so this shows where the call cut the line. "=a=1" leaves
        // an empty string.
        EXPECT_EQ(std::string(line.c_str()), c.after);
    }
    // This is an array rather than a literal because the call may write into it.
    char line[] = "a=1";
    SLIBErrSetCode(0);
    // A null line or a null key answers 0, the same as a mismatch. Only the error code tells them
    // apart.
    EXPECT_EQ(SLIBFileLineKeyMatch(nullptr, "a"), 0);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBFileLineKeyMatch(line, nullptr), 0);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

TEST(FileCheckKeyValue, Answers)
{
    TempDir dir;
    const std::string path = dir.file("s.conf");
    // The values test the comparison rules. "Yes" and "YES" match "yes", so case is ignored.
    // Quotes are stripped before comparing. An empty value counts as absent.
    WriteFile(path, "on=Yes\noff=no\nempty=\nquoted=\"YES\"\n");
    struct Case {
        const char *key;
        const char *expected;
        int def;
        int result;
    } const cases[] = {
        {"on", "yes", 7, 1},     {"on", "YES", 7, 1},  {"quoted", "yes", 7, 1}, {"off", "yes", 7, 0},
        {"empty", "yes", 7, 7},  {"absent", "yes", 7, 7}, {"absent", "yes", -1, -1}, {"on", "ye", 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.expected);
        EXPECT_EQ(SLIBFileCheckKeyValue(path.c_str(), c.key, c.expected, c.def), c.result);
    }
    // A null argument answers 0, not the default.
    EXPECT_EQ(SLIBFileCheckKeyValue(nullptr, "on", "yes", 7), 0);
    EXPECT_EQ(SLIBFileCheckKeyValue(path.c_str(), nullptr, "yes", 7), 0);
    EXPECT_EQ(SLIBFileCheckKeyValue(path.c_str(), "on", nullptr, 7), 0);
}

TEST(FileCheckKeyValue, ReadFailureIsLoggedAndAnswersNo)
{
    // This runs in the appliance because the failures are written to its system log.
    ApplianceRoot root;
    WriteFile(root.host("/tmp/s.conf"), "long=" + std::string(600, 'x') + "\n");
    // Both failing reads answer 0 rather than the default 7.
    const auto missing = filetest::CallIn(root, [] { return SLIBFileCheckKeyValue("/tmp/none.conf", "k", "yes", 7); });
    EXPECT_EQ(missing.rc, 0);
    const auto tooLong = filetest::CallIn(root, [] { return SLIBFileCheckKeyValue("/tmp/s.conf", "long", "x", 7); });
    EXPECT_EQ(tooLong.rc, 0);
    // Each failure leaves one user.err line naming the key and its own code. WithoutLineNumbers
    // turns "module:line" into "module:N" so the expected text does not depend on where the log
    // call sits.
    EXPECT_EQ(filetest::WithoutLineNumbers(root.messages()),
              "user.err sdk_file_tests: file_check_key_value:N SLIBFileGetKeyValue(k) failed, vemoerr=0x0900\n"
              "user.err sdk_file_tests: file_check_key_value:N SLIBFileGetKeyValue(long) failed, vemoerr=0x0100\n");
}

// ---- many keys ----

struct HashFree {
    // A deleter so that unique_ptr frees hashes with the library's own call.
    void operator()(SLIBSZHASH *p) const { SLIBSzHashFree(p); }
};
struct ListFree {
    void operator()(SLIBSZLIST *p) const { SLIBSzListFree(p); }
};

// Copies the hash into a std::map: keys are listed with SLIBSzHashEnumKey and each value is then
// looked up. The sorted map makes comparisons independent of slot order, and because it holds
// copies the hash can be freed afterwards.
std::map<std::string, std::string> Contents(const SLIBSZHASH *hash)
{
    std::map<std::string, std::string> out;
    PSLIBSZLIST keys = PslSLIBSzListAlloc(0);
    const int n = SLIBSzHashEnumKey(hash, &keys);
    for (int i = 0; i < n; ++i) {
        const char *k = SLIBSzListGet(keys, i);
        out[k] = SzSLIBSzHashGetValue(hash, k);
    }
    SLIBSzListFree(keys);
    return out;
}

// SLIBSzListPush takes the list's address, so the list may be a different pointer after a push.
// The unique_ptr owns whichever pointer remains. A sortMode of 0 keeps insertion order.
std::unique_ptr<SLIBSZLIST, ListFree> ListOf(const std::vector<std::string> &items, int sortMode = 0)
{
    PSLIBSZLIST list = PslSLIBSzListAlloc(0);
    for (const auto &s : items) SLIBSzListPush(&list, s.c_str());
    if (sortMode != 0) SLIBSzListSortItems(list, sortMode);
    return std::unique_ptr<SLIBSZLIST, ListFree>(list);
}

using Map = std::map<std::string, std::string>;

// A row of FileGetKeys.Lines. The call's expected return is expected.size().
struct GetKeysCase {
    const char *what;
    std::string content;
    std::vector<std::string> *filter;  // null: no filter
    const char *sep;
    Map expected;
};

// An empty filter list reads every key, the same as no filter.
std::vector<std::string> kNoNames;
std::vector<std::string> kFilterAC{"a", "c"};
std::vector<std::string> kFilterAbsent{"a", "zz"};

// The separator string is a set of characters, and runs of them are skipped. "k  value with
// blanks" therefore gives "k" and keeps the inner blanks of the value. With no filter a later line
// replaces an earlier one, but with a filter the first line of a name wins.
const GetKeysCase kGetKeysCases[] = {
    {"all keys, trimmed, comments skipped", "a=1\nb = \"2\" \n#c=3\n;d=4\n", nullptr, "=", {{"a", "1"}, {"b", "2"}}},
    {"a later line replaces", "a=1\na=2\n", nullptr, "=", {{"a", "2"}}},
    {"empty filter is no filter", "a=1\nb=2\n", &kNoNames, "=", {{"a", "1"}, {"b", "2"}}},
    {"filter: first line counts", "a=1\nb=2\nc=3\na=9\nc=9\n", &kFilterAC, "=", {{"a", "1"}, {"c", "3"}}},
    {"filter with a name not in the file", "a=1\nb=2\n", &kFilterAbsent, "=", {{"a", "1"}}},
    {"any separator character, empty pieces skipped", "k  value with blanks\n\tt\tv\n", nullptr, " \t",
     {{"k", "value with blanks"}, {"t", "v"}}},
    {"several separators", "a:1\nb=2\n", nullptr, "=:", {{"a", "1"}, {"b", "2"}}},
    {"no separator: skipped", "lonely\n", nullptr, "=", {}},
    {"nothing after the separator: empty value", "a=\nb=", nullptr, "=", {{"a", ""}, {"b", ""}}},
    {"leading separators skipped", "==a=1\n", nullptr, "=", {{"a", "1"}}},
    {"name of blanks only: skipped", " =x\n", nullptr, "=", {}},
    {"line of only =", "=\n==\n", nullptr, "=", {}},
    {"CR LF", "a=1\r\n", nullptr, "=", {{"a", "1"}}},
    {"NUL ends a line's text", "a=1\0junk\nb\0=2\n"s, nullptr, "=", {{"a", "1"}}},
    {"1 MB value", "big=" + kMegabyte + "\nz=1", nullptr, "=", {{"big", kMegabyte}, {"z", "1"}}},
};

TEST(FileGetKeys, Lines)
{
    TempDir dir;
    const std::string path = dir.file("s.conf");
    for (const auto &c : kGetKeysCases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.content);
        // The hash is released into a raw pointer because SLIBFileGetKeys takes its address and
        // may leave a different one there. reset takes back whatever pointer the call left, so the
        // final hash is freed.
        std::unique_ptr<SLIBSZHASH, HashFree> hash(SLIBSzHashAlloc(0));
        auto filter = c.filter ? ListOf(*c.filter) : nullptr;
        PSLIBSZHASH h = hash.release();
        const int rc = SLIBFileGetKeys(path.c_str(), filter.get(), &h, c.sep);
        hash.reset(h);
        // The return counts the entries in the hash. Here the hash starts empty, so that equals
        // the keys read.
        EXPECT_EQ(rc, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Contents(hash.get()), c.expected);
        if (c.filter) {
            // The caller's filter must still hold every name after the call.
            EXPECT_EQ(filter->nItem, c.filter->size()) << "the caller's filter is not consumed";
        }
    }
}

TEST(FileGetKeys, AddsToWhatTheHashHolds)
{
    TempDir dir;
    const std::string path = dir.file("s.conf");
    WriteFile(path, "a=1\nb=2\n");
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    SLIBSzHashSetValue(&hash, "a", "old");
    SLIBSzHashSetValue(&hash, "z", "26");
    // The result is 3: "a" is overwritten, "b" is added and "z", which was there before the call,
    // is also counted.
    EXPECT_EQ(SLIBFileGetKeys(path.c_str(), nullptr, &hash, "="), 3);
    EXPECT_EQ(Contents(hash), (Map{{"a", "1"}, {"b", "2"}, {"z", "26"}}));
    SLIBSzHashFree(hash);
}

TEST(FileGetKeys, SortedFilter)
{
    TempDir dir;
    const std::string path = dir.file("s.conf");
    WriteFile(path, "c=3\nb=2\na=1\n");
    // A filter sorted case-sensitively still selects the same names as an unsorted one.
    auto filter = ListOf({"c", "a"}, SLIB_SZLIST_SORT_CASE);
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    EXPECT_EQ(SLIBFileGetKeys(path.c_str(), filter.get(), &hash, "="), 2);
    EXPECT_EQ(Contents(hash), (Map{{"a", "1"}, {"c", "3"}}));
    SLIBSzHashFree(hash);
}

TEST(FileGetKeys, Failures)
{
    TempDir dir;
    const std::string path = dir.file("s.conf");
    WriteFile(path, "a=1\n");
    PSLIBSZHASH hash = SLIBSzHashAlloc(0);
    // A valid address that holds a null hash is refused just like a null address.
    PSLIBSZHASH none = nullptr;
    struct Case {
        const char *what;
        const char *file;
        PSLIBSZHASH *ppHash;
        const char *sep;
        unsigned err;
    } const cases[] = {
        {"null file", nullptr, &hash, "=", SLIB_ERR_BAD_PARAMETER},
        {"null &hash", path.c_str(), nullptr, "=", SLIB_ERR_BAD_PARAMETER},
        {"no hash", path.c_str(), &none, "=", SLIB_ERR_BAD_PARAMETER},
        {"null separator", path.c_str(), &hash, nullptr, SLIB_ERR_BAD_PARAMETER},
        {"missing file", "/nonexistent/s.conf", &hash, "=", SLIB_ERR_OPEN},
        {"directory", dir.path().c_str(), &hash, "=", SLIB_ERR_READ},
    };
    // One hash serves every case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBFileGetKeys(c.file, nullptr, c.ppHash, c.sep), -1);
        EXPECT_EQ(SLIBErrGet(), c.err);
        // A count of 0 after each failure shows that a failed call added nothing, even for a
        // missing file or a directory.
        EXPECT_EQ(hash->nItem, 0u);
    }
    SLIBSzHashFree(hash);
}

}  // namespace
