// First-occurrence replacement into an output buffer and in place, and the
// size rule that guards both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/str.h"

namespace {

struct ReplaceCase {
    const char *text;
    const char *oldText;
    const char *newText;
    int rc;
    const char *result;  // the text afterwards (unchanged when rc is 0)
};

const ReplaceCase kReplaceCases[] = {
    {"aXbXc", "X", "YY", 1, "aYYbXc"},  // the first occurrence only
    {"abc", "b", "", 1, "ac"},
    {"abc", "abc", "", 1, ""},
    {"abc", "c", "cde", 1, "abcde"},
    {"abc", "a", "xyz", 1, "xyzbc"},
    {"abab", "ab", "ab", 1, "abab"},
    {"abc", "", "Z", 1, "Zabc"},        // the empty text occurs at the start
    {"abc", "z", "", 0, "abc"},
    {"", "x", "y", 0, ""},
    {"\xc3\xa9t\xc3\xa9", "t", ":", 1, "\xc3\xa9:\xc3\xa9"},
};

int ResultSize(const ReplaceCase &c)
{
    return static_cast<int>(std::strlen(c.text) - std::strlen(c.oldText) + std::strlen(c.newText) + 1);
}

TEST(StrReplace, IntoOutputBufferOfExactSize)
{
    for (const auto &c : kReplaceCases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.oldText << " -> " << c.newText);
        std::string text(c.text);
        const int cb = std::max(ResultSize(c), 1);
        std::vector<char> out(static_cast<size_t>(cb), '#');
        EXPECT_EQ(SLIBStrReplace(text.data(), c.oldText, c.newText, out.data(), cb), c.rc);
        EXPECT_EQ(text, c.text);
        if (c.rc == 1) {
            EXPECT_STREQ(out.data(), c.result);
        } else {
            EXPECT_EQ(out, std::vector<char>(static_cast<size_t>(cb), '#'));  // nothing written
        }
    }
}

TEST(StrReplace, InPlace)
{
    for (const auto &c : kReplaceCases) {
        for (const bool sameOut : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.text << " / " << c.oldText << " -> " << c.newText
                                            << " sameOut=" << sameOut);
            const int cb = ResultSize(c);
            // The buffer holds the text, and the size says how far it may grow.
            std::vector<char> buf(std::max(static_cast<size_t>(cb), std::strlen(c.text) + 1), '#');
            std::strcpy(buf.data(), c.text);
            EXPECT_EQ(SLIBStrReplace(buf.data(), c.oldText, c.newText, sameOut ? buf.data() : nullptr, cb), c.rc);
            EXPECT_STREQ(buf.data(), c.result);
        }
    }
}

TEST(StrReplace, OneByteShortIsRefusedBeforeAnythingIsWritten)
{
    for (const auto &c : kReplaceCases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.oldText << " -> " << c.newText);
        const int cb = ResultSize(c) - 1;
        std::string text(c.text);
        std::vector<char> out(static_cast<size_t>(std::max(cb, 1)), '#');
        SLIBErrSetCode(0);
        // Refused even where old does not occur: the rule is about the sizes.
        EXPECT_EQ(SLIBStrReplace(text.data(), c.oldText, c.newText, out.data(), cb), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BUF_TOO_SMALL);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(out, std::vector<char>(out.size(), '#'));
    }
}

TEST(StrReplace, NewTextTakenFromTheTextItself)
{
    // In place the tail moves before the new text is copied: the new text
    // must be read before it is overwritten.
    char buf[32] = "abcdef";
    EXPECT_EQ(SLIBStrReplace(buf, "b", buf + 3, nullptr, sizeof buf), 1);
    EXPECT_STREQ(buf, "adefcdef");

    char shrink[32] = "abcdef";
    EXPECT_EQ(SLIBStrReplace(shrink, "abc", shrink + 4, nullptr, sizeof shrink), 1);
    EXPECT_STREQ(shrink, "efdef");
}

TEST(StrReplace, OutputOverlappingTheText)
{
    char buf[32] = "__abc";
    EXPECT_EQ(SLIBStrReplace(buf + 2, "b", "XYZ", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "aXYZc");
}

TEST(StrReplace, MissingArgumentsAreRefused)
{
    char text[] = "abc";
    char out[8];
    const struct {
        char *text;
        const char *oldText;
        const char *newText;
    } cases[] = {{nullptr, "a", "b"}, {text, nullptr, "b"}, {text, "a", nullptr}};
    for (const auto &c : cases) {
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBStrReplace(c.text, c.oldText, c.newText, out, sizeof out), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        EXPECT_STREQ(text, "abc");
    }
}

TEST(StrReplace, LongText)
{
    const std::string head(1 << 20, 'a');
    std::string text = head + "OLD" + head + "OLD";
    const int cb = static_cast<int>(text.size()) + 3;  // two bytes longer, and the zero
    std::vector<char> buf(static_cast<size_t>(cb));
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    EXPECT_EQ(SLIBStrReplace(buf.data(), "OLD", "NEWER", nullptr, cb), 1);
    EXPECT_TRUE(std::string(buf.data()) == head + "NEWER" + head + "OLD");
}

}  // namespace
