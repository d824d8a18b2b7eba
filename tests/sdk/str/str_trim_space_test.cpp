// Trimming of settings values: white space, one quote pair, and where the
// result goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/str.h"

namespace {

struct TrimCase {
    const char *in;
    const char *out;
};

const TrimCase kTrimCases[] = {
    {"\t \" a \"\n", " a "},     // blanks inside the quotes stay
    {"", ""},
    {" \t\r\n ", ""},
    {"abc", "abc"},
    {"  abc  ", "abc"},
    {"a b", "a b"},                // inner white space is not touched
    {"\"\"", ""},                  // two quotes: the pair goes, nothing is left
    {"\"", "\""},                  // a lone quote is not a pair
    {"  \"  ", "\""},
    {"\"abc", "\"abc"},
    {"abc\"", "abc\""},
    {"\"a\"b\"", "a\"b"},          // only the outer pair
    {"\"\"x\"\"", "\"x\""},        // and only one pair
    {" \" \" ", " "},
    {"\va\f", "\va\f"},            // only tab, newline, carriage return and space count
    {" \xc3\xa9t\xc3\xa9\n", "\xc3\xa9t\xc3\xa9"},
};

TEST(StrTrimSpace, InPlaceWithNullOrSameOutput)
{
    for (const auto &c : kTrimCases) {
        for (const bool sameOut : {false, true}) {
            SCOPED_TRACE(testing::Message() << '[' << c.in << "] sameOut=" << sameOut);
            std::string buf(c.in);
            EXPECT_EQ(SLIBStrTrimSpace(buf.data(), sameOut ? buf.data() : nullptr),
                      static_cast<int>(std::strlen(c.out)));
            EXPECT_STREQ(buf.c_str(), c.out);
        }
    }
}

TEST(StrTrimSpace, SeparateOutputLeavesInputAlone)
{
    for (const auto &c : kTrimCases) {
        SCOPED_TRACE(testing::Message() << '[' << c.in << ']');
        std::string in(c.in);
        // Exactly the result and its zero: a write past it shows under the sanitizer.
        std::vector<char> out(std::strlen(c.out) + 1, 'Z');
        EXPECT_EQ(SLIBStrTrimSpace(in.data(), out.data()), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(out.data(), c.out);
        EXPECT_EQ(in, c.in);
    }
}

TEST(StrTrimSpace, OutputInsideInputIsRefused)
{
    char buf[] = "  value  ";
    const size_t len = std::strlen(buf);
    for (const size_t offset : {size_t{1}, size_t{4}, len}) {  // len: the terminating zero
        SCOPED_TRACE(offset);
        SLIBErrSetCode(0);
        EXPECT_EQ(SLIBStrTrimSpace(buf, buf + offset), -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
        EXPECT_STREQ(SLIBErrFileGet(), "str_trim_space");
        EXPECT_STREQ(buf, "  value  ");
    }
}

TEST(StrTrimSpace, OutputBeforeInputInTheSameBuffer)
{
    // Moving a value to the front of the line it came from.
    char buf[] = "key   \"v\"  ";
    EXPECT_EQ(SLIBStrTrimSpace(buf + 3, buf), 1);
    EXPECT_STREQ(buf, "v");

    // Right behind the input's zero is outside it.
    char two[16] = " x ";
    EXPECT_EQ(SLIBStrTrimSpace(two, two + 4), 1);
    EXPECT_STREQ(two + 4, "x");
}

TEST(StrTrimSpace, NullInputIsRefused)
{
    char out[4];
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBStrTrimSpace(nullptr, out), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

TEST(StrTrimSpace, LongInputs)
{
    const std::string pad(1 << 20, ' ');
    std::string blanks = pad + "\t\r\n" + pad;
    EXPECT_EQ(SLIBStrTrimSpace(blanks.data(), nullptr), 0);
    EXPECT_STREQ(blanks.c_str(), "");

    const std::string body = "\"" + std::string(1 << 20, 'v') + "\"";
    std::string padded = pad + body + pad;
    EXPECT_EQ(SLIBStrTrimSpace(padded.data(), nullptr), 1 << 20);
    EXPECT_TRUE(std::string(padded.c_str()) == std::string(1 << 20, 'v'));
}

}  // namespace
