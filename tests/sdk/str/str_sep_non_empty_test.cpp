// Walking a text piece by piece, passing over empty pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/str.h"

namespace {

// Walk calls SLIBStrSepNonEmpty until it returns null and copies out each piece. The function cuts
// pieces by writing into text, so text must be a writable string the caller keeps until the copies
// are made.
std::vector<std::string> Walk(std::string &text, const char *sep)
{
    std::vector<std::string> pieces;
    char *cursor = text.data();
    while (const char *piece = SLIBStrSepNonEmpty(&cursor, sep)) {
        pieces.emplace_back(piece);
    }
    EXPECT_EQ(cursor, nullptr);  // a finished walk leaves no cursor
    return pieces;
}

TEST(StrSepNonEmpty, Pieces)
{
    const struct {
        const char *text;
        const char *sep;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a,", ",", {"a"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"a b\tc", " \t", {"a", "b", "c"}},
        {" \t a\t\t", " \t", {"a"}},
        {"abc", "", {"abc"}},          // no separators: the whole text
        {"a=b", ",", {"a=b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text(c.text);
        EXPECT_EQ(Walk(text, c.sep), c.pieces);
    }
}

// In "ab,,c" the first call ends the piece with a zero at index 2 and leaves the cursor at index
// 3. The second call passes over the empty piece, returns "c" at index 4 and sets the cursor to
// null, so a third call returns null.
TEST(StrSepNonEmpty, CutsInPlaceAndStopsJustPastTheSeparator)
{
    char buf[] = "ab,,c";
    char *cursor = buf;
    EXPECT_EQ(SLIBStrSepNonEmpty(&cursor, ","), buf);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(cursor, buf + 3);  // the empty piece is met on the next call
    EXPECT_EQ(SLIBStrSepNonEmpty(&cursor, ","), buf + 4);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(SLIBStrSepNonEmpty(&cursor, ","), nullptr);
}

// Refused calls leave both the cursor and the text as they were.
TEST(StrSepNonEmpty, MissingArgumentsGiveNull)
{
    char buf[] = "a";
    char *cursor = buf;
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBStrSepNonEmpty(nullptr, ","), nullptr);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBStrSepNonEmpty(&cursor, nullptr), nullptr);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    EXPECT_EQ(cursor, buf);
    EXPECT_STREQ(buf, "a");
}

TEST(StrSepNonEmpty, LongRunOfSeparators)
{
    // Two runs of 2^20 commas surround one piece, and the walk still yields only "x".
    std::string text = std::string(1 << 20, ',') + "x" + std::string(1 << 20, ',');
    EXPECT_EQ(Walk(text, ","), std::vector<std::string>{"x"});
}

}  // namespace
