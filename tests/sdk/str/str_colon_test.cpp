// Colon escaping for fields of colon-separated records: the encoding, its
// inverse, and the buffer rules of both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/str.h"

namespace {

// Each row is read both ways: plain must encode to encoded, and encoded must decode back to plain.
// In the rows ':' becomes ";," and ';' becomes ";;", so "a:b;c" (5 bytes) encodes to "a;,b;;c" (7
// bytes).
struct ColonCase {
    const char *plain;
    const char *encoded;
};

// The rows include the empty text, runs made only of the two escaped bytes, and multibyte UTF-8
// bytes that pass through unchanged.
const ColonCase kColonCases[] = {
    {"a:b;c", "a;,b;;c"},
    {"", ""},
    {"plain", "plain"},
    {":::", ";,;,;,"},
    {";;", ";;;;"},
    {";:", ";;;,"},
    {":;", ";,;;"},
    {"\xc3\xa9:\xc3\xbc", "\xc3\xa9;,\xc3\xbc"},
};

// Output buffers are exactly as large as the size passed, so a write past
// the size shows under the sanitizer.
std::string Encode(const char *text, int cb, int *rc)
{
    // At least one byte is allocated, so data() is valid when cb is 0, as for the empty row. The
    // '#' fill makes any byte the call writes visible.
    std::vector<char> out(static_cast<size_t>(cb > 0 ? cb : 1), '#');
    *rc = SLIBStrEncodeColon(text, out.data(), cb);
    // On failure the whole buffer is returned, so a caller can check that it is still all '#'.
    return *rc >= 0 ? std::string(out.data()) : std::string(out.begin(), out.end());
}

std::string Decode(const char *text, int cb, int *rc)
{
    std::vector<char> out(static_cast<size_t>(cb > 0 ? cb : 1), '#');
    *rc = SLIBStrDecodeColon(text, out.data(), cb);
    return *rc >= 0 ? std::string(out.data()) : std::string(out.begin(), out.end());
}

// Each buffer holds the encoded length plus its zero, and the return value leaves out the zero.
// For "a:b;c" both calls get 8 bytes; encode returns 7 and decode returns 5.
TEST(StrColon, EncodeAndDecodeWithExactBuffers)
{
    for (const auto &c : kColonCases) {
        SCOPED_TRACE(c.plain);
        const int cbEncoded = static_cast<int>(std::strlen(c.encoded));
        int rc = 0;
        EXPECT_EQ(Encode(c.plain, cbEncoded + 1, &rc), c.encoded);
        EXPECT_EQ(rc, cbEncoded);
        EXPECT_EQ(Decode(c.encoded, cbEncoded + 1, &rc), c.plain);
        EXPECT_EQ(rc, static_cast<int>(std::strlen(c.plain)));
    }
}

// cb is the encoded length, which is one byte short for the encoder. The decoder gets 7 for
// "a;,b;;c" even though "a:b;c" and its zero fit in 6, and it is still refused.
TEST(StrColon, OneByteShortIsRefusedWithoutWriting)
{
    for (const auto &c : kColonCases) {
        SCOPED_TRACE(c.plain);
        // The decoder wants room for its whole input, even though its result is shorter.
        const int cb = static_cast<int>(std::strlen(c.encoded));
        int rc = 0;
        // The code is cleared first so the check sees only the code this call set.
        SLIBErrSetCode(0);
        EXPECT_EQ(Encode(c.plain, cb, &rc), std::string(static_cast<size_t>(cb > 0 ? cb : 1), '#'));
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BUF_TOO_SMALL);
        SLIBErrSetCode(0);
        EXPECT_EQ(Decode(c.encoded, cb, &rc), std::string(static_cast<size_t>(cb > 0 ? cb : 1), '#'));
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BUF_TOO_SMALL);
    }
}

// Decoding ends at a ';' that is last, or that is followed by a byte other than ',' or ';', and
// returns what it decoded before that point. For example, ";,;x;;" gives ":" and returns 1.
TEST(StrColon, DecodeStopsAtAStraySemicolon)
{
    const ColonCase cases[] = {
        {"a", "a;xb"},
        {"a", "a;"},
        {"", ";"},
        {":", ";,;x;;"},
        {"a:b", "a:b"},  // a bare colon is not the encoder's, but it is copied
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoded);
        int rc = 0;
        EXPECT_EQ(Decode(c.encoded, static_cast<int>(std::strlen(c.encoded)) + 1, &rc), c.plain);
        EXPECT_EQ(rc, static_cast<int>(std::strlen(c.plain)));
    }
}

// The text holds bytes 1 to 255, since a zero would end it. Only ':' and ';' grow, by one byte
// each, so 255 bytes encode to 257, and twice the length plus one covers the worst case.
TEST(StrColon, EveryByteSurvivesTheRoundTripAndNoColonIsLeft)
{
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    std::vector<char> encoded(2 * all.size() + 1);
    const int cbEncoded = SLIBStrEncodeColon(all.c_str(), encoded.data(), static_cast<int>(encoded.size()));
    ASSERT_EQ(cbEncoded, static_cast<int>(all.size()) + 2);
    EXPECT_EQ(std::strchr(encoded.data(), ':'), nullptr);
    std::vector<char> decoded(static_cast<size_t>(cbEncoded) + 1);
    EXPECT_EQ(SLIBStrDecodeColon(encoded.data(), decoded.data(), static_cast<int>(decoded.size())),
              static_cast<int>(all.size()));
    EXPECT_EQ(std::string(decoded.data()), all);
}

TEST(StrColon, BadArguments)
{
    using Fn = int (*)(const char *, char *, int);
    const struct {
        const char *name;
        Fn fn;
    } fns[] = {{"encode", SLIBStrEncodeColon}, {"decode", SLIBStrDecodeColon}};
    for (const auto &f : fns) {
        SCOPED_TRACE(f.name);
        // buf is checked after every case, so a refused call that wrote into it is caught.
        char buf[32] = "a;,b";
        char out[32];
        const struct {
            const char *text;
            char *out;
            int cb;
            unsigned int code;
        } cases[] = {
            {nullptr, out, sizeof out, SLIB_ERR_BAD_PARAMETER},
            {buf, nullptr, sizeof out, SLIB_ERR_BAD_PARAMETER},
            {buf, buf, sizeof buf, SLIB_ERR_BAD_PARAMETER},          // the same buffer
            {buf, buf + 2, sizeof buf - 2, SLIB_ERR_BAD_PARAMETER},  // inside the input
            {buf + 2, buf, sizeof buf, SLIB_ERR_BAD_PARAMETER},      // running into the input
            {buf, out, 0, SLIB_ERR_BUF_TOO_SMALL},
            {buf, out, -5, SLIB_ERR_BUF_TOO_SMALL},
        };
        for (const auto &c : cases) {
            SLIBErrSetCode(0);
            EXPECT_EQ(f.fn(c.text, c.out, c.cb), -1);
            EXPECT_EQ(SLIBErrGet(), c.code);
            EXPECT_STREQ(buf, "a;,b");
        }
    }
}

// 2^20 colons encode to 2^21 bytes. A decode buffer the same size as the encode buffer meets the
// decoder's rule of its input length plus one.
TEST(StrColon, LongTextOfSeparatorsOnly)
{
    const std::string colons(1 << 20, ':');
    std::vector<char> encoded(2 * colons.size() + 1);
    ASSERT_EQ(SLIBStrEncodeColon(colons.c_str(), encoded.data(), static_cast<int>(encoded.size())),
              static_cast<int>(2 * colons.size()));
    std::vector<char> decoded(encoded.size());
    ASSERT_EQ(SLIBStrDecodeColon(encoded.data(), decoded.data(), static_cast<int>(decoded.size())),
              static_cast<int>(colons.size()));
    EXPECT_TRUE(std::string(decoded.data()) == colons);
}

}  // namespace
