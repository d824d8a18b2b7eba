// Language codes to converter indexes, the converter table and conversion of
// UTF-8 to the legacy code pages, against the real ICU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/unicode.h"
#include "syslog_capture.h"

namespace {

// Tests store this value before a call. Finding it afterwards proves the call left the error
// untouched, which a preset of zero could not tell apart from a call that sets zero.
constexpr unsigned kUntouched = 0xAB00;  // a code no operation here sets

// ---- SLIBUnicodeCodepageValueParse ----------------------------------------

struct Language {
    const char *code;
    int win;  // kinds 1 and 4
    int dos;  // kind 2
    int mac;  // kind 3
};

// The Western European codes share the indexes 15, 4 and 31, and enu differs only in its DOS
// index, 2. utf8 gives 0 for every kind except Mac, where it gives 16.
const Language kLanguages[] = {
    {"utf8", 0, 0, 16}, {"enu", 15, 2, 31},   {"fre", 15, 4, 31},   {"ger", 15, 4, 31}, {"ita", 15, 4, 31},
    {"spn", 15, 4, 31}, {"cht", 12, 12, 28},  {"chs", 10, 10, 26},  {"jpn", 9, 9, 25},  {"krn", 11, 11, 27},
    {"ptb", 15, 4, 31}, {"rus", 14, 8, 30},   {"dan", 15, 4, 31},   {"nor", 15, 4, 31}, {"sve", 15, 4, 31},
    {"nld", 15, 4, 31}, {"plk", 13, 5, 29},   {"ptg", 15, 4, 31},   {"hun", 13, 5, 29}, {"trk", 17, 6, 33},
    {"csy", 13, 5, 29},
};

// A successful lookup must not touch the error code. This is checked once, after all 84 lookups
// (21 codes times 4 kinds).
TEST(CodepageValueParse, EveryLanguageAndKind)
{
    SLIBErrSetCode(kUntouched);
    for (const auto &l : kLanguages) {
        SCOPED_TRACE(l.code);
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_WIN, l.code), l.win);
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_MEDIA, l.code), l.win);
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_DOS, l.code), l.dos);
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_MAC, l.code), l.mac);
    }
    EXPECT_EQ(SLIBErrGet(), kUntouched);
}

TEST(CodepageValueParse, CodesMatchIgnoringAsciiCase)
{
    for (const char *code : {"ENU", "Enu", "eNu"}) {
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_WIN, code), 15) << code;
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_DOS, code), 2) << code;
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_MAC, code), 31) << code;
    }
    // Only letter case is folded, so utf8 written in capitals still gives 0.
    EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_WIN, "UTF8"), 0);
}

TEST(CodepageValueParse, UnknownCodeFailsWithoutErrorCode)
{
    // The whole code must match: the empty string, a prefix ("en"), an extension ("enux"), a
    // leading blank and "utf-8" all return -1 and, unlike bad arguments, set no error code.
    for (const char *code : {"", "xyz", "en", "enux", " enu", "utf-8"}) {
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_WIN, code), -1) << code;
        EXPECT_EQ(SLIBErrGet(), kUntouched) << code;
    }
}

// Kinds 5 and 0 and a null code each return -1 with SLIB_ERR_BAD_PARAMETER and write one syslog
// line naming the function and the kind. For the null code that kind is the DOS kind, 2.
TEST(CodepageValueParse, BadArgumentsAreLogged)
{
    // The lambda's return value says which check failed, 1 to 3, and 0 means all passed.
    auto run = testsupport::CaptureSyslog([] {
        if (SLIBUnicodeCodepageValueParse(5, "enu") != -1 || SLIBErrGet() != SLIB_ERR_BAD_PARAMETER) return 1;
        // Reset between calls, so each check sees only the code set by its own call.
        SLIBErrSetCode(kUntouched);
        if (SLIBUnicodeCodepageValueParse(0, "ger") != -1 || SLIBErrGet() != SLIB_ERR_BAD_PARAMETER) return 2;
        SLIBErrSetCode(kUntouched);
        if (SLIBUnicodeCodepageValueParse(SLIB_CODEPAGE_KIND_DOS, nullptr) != -1 ||
            SLIBErrGet() != SLIB_ERR_BAD_PARAMETER)
            return 3;
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.messages.size(), 3u);
    const char *const expected[] = {"5", "0", "2"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_THAT(run.messages[i].text, ::testing::MatchesRegex(std::string("unicode_codepage_value_parse:[0-9]+ "
                                                                              "Bad parameter \\(") +
                                                                  expected[i] + "\\)\\."));
        // The priority carries facility bits as well, and the low three bits hold the severity.
        EXPECT_EQ(run.messages[i].priority & 7, LOG_ERR);
    }
}

// ---- Converter table ------------------------------------------------------

const char *const kNames[SLIB_CODEPAGE_COUNT] = {
    "UTF-8",                  "UTF-16",                 "vemo_win_english",      "vemo_win_greek",
    "vemo_win_westeuro",      "vemo_win_latin2",        "vemo_win_turkish",      "vemo_win_icelandic",
    "vemo_win_cyrillic",      "vemo_win_japanese",      "vemo_win_chinsimp",     "vemo_win_korean",
    "vemo_win_chintrad",      "vemo_win_easteuro_1250", "vemo_win_cyrillic_1251", "vemo_win_westeuro_1252",
    "vemo_win_greek_1253",    "vemo_win_turkish_1254",  "vemo_mac_eng_euro",     "vemo_mac_greek",
    "vemo_mac_eng_euro",      "vemo_mac_eng_euro",      "vemo_mac_turkish",      "vemo_mac_eng_euro",
    "vemo_mac_cyrillic",      "vemo_mac_japanese",      "vemo_mac_chinsimp",     "vemo_mac_korean",
    "vemo_mac_chintrad",      "vemo_mac_eng_euro",      "vemo_mac_cyrillic",     "vemo_mac_eng_euro",
    "vemo_mac_greek",         "vemo_mac_turkish",
};

// For each index the name matches kNames, an ICU name exists, and a second open returns the same
// pointer, so a converter is opened once per index and then kept.
TEST(Convertor, EveryIndexHasItsNameAndOpensOnce)
{
    for (int i = 0; i < SLIB_CODEPAGE_COUNT; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(SLIBUnicodeConvertorName(i), kNames[i]);
        ASSERT_NE(SLIBUnicodeConvertorIcuName(i), nullptr);
        UConverter *converter = SLIBUnicodeOpenConvertor(i);
        ASSERT_NE(converter, nullptr) << SLIBUnicodeConvertorIcuName(i);
        EXPECT_EQ(SLIBUnicodeOpenConvertor(i), converter);
    }
}

// Rows that share a name, such as vemo_mac_eng_euro at 18, 20, 21, 23, 29 and 31, must resolve to
// the same ICU converter.
TEST(Convertor, RowsOfTheSameNameUseTheSameIcuConverter)
{
    for (int i = 0; i < SLIB_CODEPAGE_COUNT; ++i) {
        for (int j = i + 1; j < SLIB_CODEPAGE_COUNT; ++j) {
            if (std::strcmp(kNames[i], kNames[j]) == 0) {
                EXPECT_STREQ(SLIBUnicodeConvertorIcuName(i), SLIBUnicodeConvertorIcuName(j)) << i << " " << j;
            }
        }
    }
}

TEST(Convertor, IndexOutOfRange)
{
    // Below zero, exactly SLIB_CODEPAGE_COUNT and far beyond: opening and converting both set
    // 0x0D00, the output keeps its old text, and both name lookups return null.
    for (int index : {-1, SLIB_CODEPAGE_COUNT, 1000}) {
        SCOPED_TRACE(index);
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeOpenConvertor(index), nullptr);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        SLIBErrSetCode(kUntouched);
        char out[8] = "keep";
        EXPECT_EQ(SLIBUnicodeStrUTF8ToCP(index, "abc", out, sizeof out), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        EXPECT_STREQ(out, "keep");
        EXPECT_EQ(SLIBUnicodeConvertorName(index), nullptr);
        EXPECT_EQ(SLIBUnicodeConvertorIcuName(index), nullptr);
    }
}

// ---- SLIBUnicodeStrUTF8ToCP -----------------------------------------------

struct Conversion {
    int index;
    const char *text;
    std::string bytes;
};

// Expected bytes are the code pages' published mappings (checked against
// glibc's iconv where it has the code page), not ICU's own output.
const Conversion kConversions[] = {
    {2, "é", "\x82"},                                  // DOS 437
    {3, "Α", "\x80"},                                  // DOS 737 Greek capital alpha
    {4, "ß", "\xE1"},                                  // DOS 850
    {5, "ł", "\x88"},                                  // DOS 852
    {6, "ı", "\x8D"},                                  // DOS 857 dotless i
    {7, "þÐ", "\x95\x8B"},                             // DOS 861
    {8, "Ж", "\x86"},                                  // DOS 866
    {9, "日本", "\x93\xFA\x96\x7B"},                   // Windows 932
    {10, "中文", "\xD6\xD0\xCE\xC4"},                  // Windows 936
    {11, "한국", "\xC7\xD1\xB1\xB9"},                  // Windows 949
    {12, "中文", "\xA4\xA4\xA4\xE5"},                  // Windows 950
    {13, "ł€", "\xB3\x80"},                            // Windows 1250
    {14, "Жж", "\xC6\xE6"},                            // Windows 1251
    {15, "é€", "\xE9\x80"},                            // Windows 1252
    {16, "Ωα", "\xD9\xE1"},                            // Windows 1253
    {17, "ğŞ", "\xF0\xDE"},                            // Windows 1254
    {18, "é€", "\x8E\xDB"},                            // Mac Roman with the euro
    {19, "αβ", "\xE1\xE2"},                            // Mac Greek
    {22, "ğŞ", "\xDB\xDE"},                            // Mac Turkish
    {24, "Ж", "\x86"},                                 // Mac Cyrillic
    {25, "¥日本", "\x5C\x93\xFA\x96\x7B"},             // Mac Japanese: yen at 0x5C
    {26, "中文", "\xD6\xD0\xCE\xC4"},                  // Mac simplified Chinese (EUC-CN)
    {27, "한국", "\xC7\xD1\xB1\xB9"},                  // Mac Korean (EUC-KR)
    {28, "中文", "\xA4\xA4\xA4\xE5"},                  // Mac traditional Chinese (Big5)
    {15, "plain ASCII", "plain ASCII"},
    {15, "", ""},
};

// Each conversion runs twice. First it runs with a null output and size 0, which only measures.
// Then it runs into exactly len + 1 bytes. For example, index 9 turns the two characters of "日本"
// into the 4 bytes 93 FA 96 7B and returns 4.
TEST(StrUtf8ToCp, ConvertsToTheRealCodePageBytes)
{
    for (const auto &c : kConversions) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.text);
        const int len = static_cast<int>(c.bytes.size());
        EXPECT_EQ(SLIBUnicodeStrUTF8ToCP(c.index, c.text, nullptr, 0), len);
        // The four spare 'x' bytes let the zero check show that the terminator was written, not
        // left over from the buffer.
        std::vector<char> out(c.bytes.size() + 4, 'x');
        ASSERT_EQ(SLIBUnicodeStrUTF8ToCP(c.index, c.text, out.data(), len + 1), len);
        EXPECT_EQ(std::string(out.data(), c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], '\0');
    }
}

TEST(StrUtf8ToCp, ResultThatDoesNotFitLeavesAnEmptyString)
{
    // A 4-byte result in a 4-byte buffer leaves no room for its zero. The function then stores an
    // empty string but still returns the full length 4, and the pass-through index 0 behaves the
    // same way.
    char out[4] = "xyz";
    EXPECT_EQ(SLIBUnicodeStrUTF8ToCP(15, "abcd", out, 4), 4);
    EXPECT_STREQ(out, "");
    std::strcpy(out, "xyz");
    EXPECT_EQ(SLIBUnicodeStrUTF8ToCP(0, "abcd", out, 4), 4);
    EXPECT_STREQ(out, "");
}

// UTF-16 adds a byte-order mark, more than the per-character bound allows for.
TEST(StrUtf8ToCp, Utf16CarriesAByteOrderMark)
{
    char out[16];
    const int len = SLIBUnicodeStrUTF8ToCP(1, "ab", out, sizeof out);
    // Two BOM bytes plus two 2-byte units give 6. Either byte order is accepted.
    ASSERT_EQ(len, 6);
    const std::string bytes(out, 6);
    EXPECT_TRUE(bytes == std::string("\xFF\xFE" "a\0b\0", 6) || bytes == std::string("\xFE\xFF\0a\0b", 6));
}

TEST(StrUtf8ToCp, IndexZeroPassesTheTextThrough)
{
    // Index 0 copies bytes without checking them, so "\xff" passes here, while index 15 fails on
    // it with 0x8000.
    const char *const texts[] = {"é€ and more", "", "\xff not checked"};
    for (const char *text : texts) {
        char out[32];
        const int len = static_cast<int>(std::strlen(text));
        EXPECT_EQ(SLIBUnicodeStrUTF8ToCP(0, text, out, sizeof out), len);
        EXPECT_STREQ(out, text);
    }
}

TEST(StrUtf8ToCp, MissingCharactersBecomeTheSubstitute)
{
    char out[8];
    // The character missing from Windows 1252 becomes a single substitute byte, so the result is
    // still 3 bytes long. The test only requires that byte not to be 'a'.
    ASSERT_EQ(SLIBUnicodeStrUTF8ToCP(15, "a日b", out, sizeof out), 3);
    EXPECT_EQ(out[0], 'a');
    EXPECT_NE(out[1], 'a');
    EXPECT_EQ(out[2], 'b');
}

TEST(StrUtf8ToCp, Failures)
{
    char out[8];
    struct {
        int index;
        const char *text;
        char *out;
        int size;
        unsigned code;
    } cases[] = {
        {15, nullptr, out, sizeof out, 0x0D00}, {15, "a", out, -1, 0x0D00}, {15, "a", nullptr, 4, 0x0D00},
        {0, nullptr, out, sizeof out, 0x0D00},  {15, "\xff", out, sizeof out, 0x8000},
        {9, "abc\xc3", out, sizeof out, 0x8000},
    };
    for (const auto &c : cases) {
        // Reset for each case, so the code checked next comes from this call alone.
        SLIBErrSetCode(kUntouched);
        EXPECT_EQ(SLIBUnicodeStrUTF8ToCP(c.index, c.text, c.out, c.size), -1);
        EXPECT_EQ(SLIBErrGet(), c.code);
    }
}

}  // namespace
