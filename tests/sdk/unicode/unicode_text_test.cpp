// UTF-8 upper-casing, case-insensitive comparison, character count and the
// locale they run under, against the real ICU.
#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/unicode.h"
#include "sanitizer.h"
#include "temp_dir.h"
#include "unicode_internal.h"


namespace {

constexpr unsigned kUntouched = 0xAB00;  // a code no operation here sets

// Every case restores the root locale, whatever it changed.
class Unicode : public ::testing::Test {
protected:
    void SetUp() override { SLIBErrSetCode(kUntouched); }
    void TearDown() override { slib::unicode::SetLocale(""); }
};

// ---- SLIBUnicodeUTF8StrUpper ----------------------------------------------

struct UpperCase {
    const char *text;
    const char *upper;
};

const UpperCase kUpperCases[] = {
    {"admin", "ADMIN"},
    {"abcd", "ABCD"},
    {"Hello, World 42!", "HELLO, WORLD 42!"},
    {"élan", "ÉLAN"},
    {"straße", "STRASSE"},   // one character becomes two
    {"ﬁle", "FILE"},         // a ligature becomes two letters
    {"ΐ", "\u0399\u0308\u0301"},  // one code point becomes three
    {"σίσυφος", "ΣΊΣΥΦΟΣ"},  // final sigma too
    {"日本語", "日本語"},    // no case: unchanged
    {"😀x", "😀X"},          // outside the BMP: a surrogate pair in UTF-16
};

TEST_F(Unicode, UpperStoresOnlyWhatFitsAndAlwaysReturnsTheLength)
{
    for (const auto &c : kUpperCases) {
        SCOPED_TRACE(c.text);
        const int len = static_cast<int>(std::strlen(c.upper));

        EXPECT_EQ(SLIBUnicodeUTF8StrUpper(c.text, nullptr, 0), len);  // measure only

        std::vector<char> out(static_cast<size_t>(len) + 8, 'x');
        ASSERT_EQ(SLIBUnicodeUTF8StrUpper(c.text, out.data(), len + 1), len);
        EXPECT_STREQ(out.data(), c.upper);

        // One byte short: nothing cut, an empty string instead.
        std::fill(out.begin(), out.end(), 'x');
        ASSERT_EQ(SLIBUnicodeUTF8StrUpper(c.text, out.data(), len), len);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(out[1], 'x');
    }
    EXPECT_EQ(SLIBErrGet(), kUntouched);
}

// ASCII text takes a short way past ICU: it must give ICU's own answer, for
// every byte, under every locale the appliance ships.
TEST_F(Unicode, UpperOfAsciiIsIcusUpperUnderEverySupportedLocale)
{
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    std::u16string wide(ascii.begin(), ascii.end());
    for (const char *locale : {"", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
                               "zh__PINYIN", "zh_TW_STROKE"}) {
        SCOPED_TRACE(locale);
        slib::unicode::SetLocale(locale);
        UChar icu[256];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t cchIcu = u_strToUpper(icu, 256, wide.c_str(), static_cast<int32_t>(wide.size()), locale, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        const std::string expected(icu, icu + cchIcu);  // all ASCII: one byte a unit
        char out[256];
        ASSERT_EQ(SLIBUnicodeUTF8StrUpper(ascii.c_str(), out, sizeof out), static_cast<int>(expected.size()));
        EXPECT_EQ(std::string(out), expected);
    }
}

TEST_F(Unicode, UpperWithSizeZeroLeavesTheOutputAlone)
{
    char out[8] = "keep";
    EXPECT_EQ(SLIBUnicodeUTF8StrUpper("straße", out, 0), 7);
    EXPECT_STREQ(out, "keep");
}

TEST_F(Unicode, UpperOfEmptyTextIsEmpty)
{
    char out[4] = "xyz";
    EXPECT_EQ(SLIBUnicodeUTF8StrUpper("", out, sizeof out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(SLIBUnicodeUTF8StrUpper("", nullptr, 0), 0);
}

TEST_F(Unicode, UpperRejectsBadArguments)
{
    char out[8];
    struct {
        const char *text;
        char *out;
        int size;
    } cases[] = {
        {nullptr, out, sizeof out},
        {"abc", out, -1},
        {"abc", nullptr, 4},
    };
    for (const auto &c : cases) {
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeUTF8StrUpper(c.text, c.out, c.size), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
}

// Not UTF-8: a stray continuation byte, a cut sequence, an encoded surrogate,
// an overlong form, and a bad byte after good text.
const char *const kInvalidUtf8[] = {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf", "abc\x80"};

TEST_F(Unicode, UpperOfInvalidUtf8FailsWithConversionError)
{
    for (const char *bad : kInvalidUtf8) {
        char out[16] = "keep";
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeUTF8StrUpper(bad, out, sizeof out), -1);
        EXPECT_EQ(SLIBErrGet(), 0x8000u);
        EXPECT_STREQ(out, "keep");
    }
}

// ---- SLIBUnicodeUTF16StrUpper ---------------------------------------------

struct FreeDeleter {
    void operator()(UChar *p) const noexcept { std::free(p); }
};

UChar *MallocUnits(size_t n)
{
    return static_cast<UChar *>(std::malloc(n * sizeof(UChar)));
}

TEST_F(Unicode, Utf16UpperGrowsTheCallersBufferAndTerminatesIt)
{
    // Capacities below, at and above the result length: a result that
    // exactly fills the buffer has no room for its zero, so it must grow too.
    const std::u16string text = u"straße";
    const std::u16string expected = u"STRASSE";
    for (int cap : {1, 6, 7, 8, 32}) {
        SCOPED_TRACE(cap);
        UChar *raw = MallocUnits(static_cast<size_t>(cap));
        ASSERT_NE(raw, nullptr);
        const int len = SLIBUnicodeUTF16StrUpper(text.c_str(), &raw, cap);
        const std::unique_ptr<UChar, FreeDeleter> owned(raw);
        ASSERT_EQ(len, 7);
        EXPECT_EQ(std::u16string(owned.get()), expected);  // reads up to the zero
    }
}

TEST_F(Unicode, Utf16UpperRejectsBadArguments)
{
    const std::unique_ptr<UChar, FreeDeleter> buf(MallocUnits(4));
    UChar *raw = buf.get();
    UChar *none = nullptr;
    struct {
        const UChar *text;
        UChar **out;
        int cap;
    } cases[] = {
        {nullptr, &raw, 4}, {u"a", nullptr, 4}, {u"a", &none, 4}, {u"a", &raw, 0}, {u"a", &raw, -3},
    };
    for (const auto &c : cases) {
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeUTF16StrUpper(c.text, c.out, c.cap), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    }
    EXPECT_EQ(raw, buf.get());
}

// When growing fails the caller must still own its old buffer (and free it),
// not be left with a freed pointer.
TEST_F(Unicode, Utf16UpperKeepsTheCallersBufferWhenGrowingFails)
{
    EXPECT_EXIT(
        {
            const std::u16string text(4u << 20, u'ß');  // upper-cases to twice as many units
            UChar *raw = MallocUnits(1);
            UChar *const before = raw;
            testsupport::LimitAddressSpace(4u << 20);
            const int len = SLIBUnicodeUTF16StrUpper(text.c_str(), &raw, 1);
            const bool ok = len == -1 && SLIBErrGet() == SLIB_ERR_OUT_OF_MEMORY && raw == before;
            std::free(raw);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

#ifndef UNDER_ASAN
// AddressSanitizer aborts on a failed operator new instead of throwing, so
// this path only runs in the normal build.
TEST_F(Unicode, UpperReportsOutOfMemory)
{
    EXPECT_EXIT(
        {
            const std::string text(32u << 20, 'a');
            testsupport::LimitAddressSpace(16u << 20);
            const int rc = SLIBUnicodeUTF8StrUpper(text.c_str(), nullptr, 0);
            std::_Exit(rc == -1 && SLIBErrGet() == SLIB_ERR_OUT_OF_MEMORY ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// ---- SLIBUnicodeUTF8StrCaseCmp --------------------------------------------

struct CmpCase {
    const char *a;
    const char *b;
    int expected;
};

const CmpCase kCmpCases[] = {
    // Same name, different case.
    {"admin", "ADMIN", 0},
    {"Guest", "gUEST", 0},
    {"Ärger", "äRGER", 0},
    {"Émile", "émile", 0},
    {"straße", "STRASSE", 0},
    {"σίσυφος", "ΣΊΣΥΦΟΣ", 0},
    {"", "", 0},
    {"日本", "日本", 0},
    // Ordering, case ignored.
    {"a", "B", -1},
    {"abc", "ABCD", -1},
    {"", "a", -1},
    {"user1", "User2", -1},
    // Collation order, not byte order: after upper-casing, '_' (0x5F) and
    // 'É' (0xC3 0x89) are bytewise after 'A' and 'F'.
    {"_x", "a", -1},
    {"é", "f", -1},
    {"z", "é", 1},
};

TEST_F(Unicode, CaseCmpIgnoresCaseAndUsesCollationOrder)
{
    for (const auto &c : kCmpCases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(SLIBUnicodeUTF8StrCaseCmp(c.a, c.b), c.expected);
        EXPECT_EQ(SLIBUnicodeUTF8StrCaseCmp(c.b, c.a), -c.expected);
    }
    EXPECT_EQ(SLIBErrGet(), kUntouched);
}

TEST_F(Unicode, CaseCmpFailures)
{
    struct {
        const char *a;
        const char *b;
        unsigned code;
    } cases[] = {
        {nullptr, "a", 0x0D00}, {"a", nullptr, 0x0D00}, {"\xff", "a", 0x8000}, {"a", "abc\x80", 0x8000},
    };
    for (const auto &c : cases) {
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(SLIBErrGet(), c.code);
    }
}

// ---- SLIBUnicodeUTF8StrCountChar ------------------------------------------

TEST_F(Unicode, CountCharCountsCodePoints)
{
    const struct {
        const char *text;
        int count;
    } cases[] = {
        {"", 0}, {"abc", 3}, {"é", 1}, {"日本語", 3}, {"😀", 1}, {"a😀b", 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SLIBUnicodeUTF8StrCountChar(c.text), c.count) << c.text;
    }
}

TEST_F(Unicode, CountCharFailures)
{
    EXPECT_EQ(SLIBUnicodeUTF8StrCountChar(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    for (const char *bad : kInvalidUtf8) {
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeUTF8StrCountChar(bad), -1);
        EXPECT_EQ(SLIBErrGet(), 0x8000u);
    }
}

// ---- Locale and collator --------------------------------------------------

TEST_F(Unicode, LocaleIsRootUntilChosen)
{
    const char *name = "unset";
    EXPECT_EQ(SLIBUnicodeGetLocale(&name), 1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(SLIBUnicodeGetLocale(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
}

TEST_F(Unicode, OnlySupportedLocalesPassTheCheck)
{
    for (const char *ok : {"", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR",
                           "zh__PINYIN", "zh_TW_STROKE"}) {
        slib::unicode::SetLocale(ok);
        const char *name = nullptr;
        EXPECT_EQ(SLIBUnicodeGetLocale(&name), 1) << ok;
        EXPECT_STREQ(name, ok);
    }
    for (const char *bad : {"de", "en_us", "C", "tr_TR", "zh_PINYIN"}) {
        slib::unicode::SetLocale(bad);
        SLIBErrSetCode(kUntouched);
        const char *name = nullptr;
        EXPECT_EQ(SLIBUnicodeGetLocale(&name), -1) << bad;
        EXPECT_EQ(SLIBErrGet(), 0x2000u);
    }
}

TEST_F(Unicode, UpperCasingFailsUnderAnUnsupportedLocale)
{
    slib::unicode::SetLocale("tr_TR");
    char out[8];
    EXPECT_EQ(SLIBUnicodeUTF8StrUpper("abc", out, sizeof out), -1);
    EXPECT_EQ(SLIBErrGet(), 0x2000u);
    slib::unicode::SetLocale("de_DE");
    EXPECT_EQ(SLIBUnicodeUTF8StrUpper("straße", out, sizeof out), 7);
    EXPECT_STREQ(out, "STRASSE");
}

TEST_F(Unicode, CollatorIsOpenedOnceAndKept)
{
    UCollator *first = SLIBUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    slib::unicode::SetLocale("ja_JP");
    EXPECT_EQ(SLIBUnicodeOpenCollator(), first);
}

// The collator belongs to the locale of its first use; a fresh process shows
// that, and that a comparison fails cleanly when that locale is not supported.
TEST(UnicodeFreshProcess, CollatorTakesTheLocaleOfItsFirstUse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            slib::unicode::SetLocale("xx_YY");
            if (SLIBUnicodeUTF8StrCaseCmp("a", "A") != -2 || SLIBErrGet() != SLIB_ERR_NOT_FOUND ||
                SLIBUnicodeOpenCollator() != nullptr) {
                std::_Exit(1);
            }
            slib::unicode::SetLocale("ja_JP");
            UCollator *collator = SLIBUnicodeOpenCollator();
            UErrorCode status = U_ZERO_ERROR;
            const char *valid = collator ? ucol_getLocaleByType(collator, ULOC_VALID_LOCALE, &status) : nullptr;
            if (valid == nullptr || std::strcmp(valid, "ja") != 0) {
                std::_Exit(2);
            }
            std::_Exit(SLIBUnicodeUTF8StrCaseCmp("a", "A") == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
