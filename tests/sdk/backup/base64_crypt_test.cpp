// The one-line Base64 of the rsync secrets (both ways, the encoded zero byte
// included), the server password cipher and the server accounts.
#include <crypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "slib/backup.h"
#include "slib/err.h"

namespace {

struct EncodeCase {
    std::string bytes;  // what is passed, its length the length given
    const char *encoded;
};

TEST(Base64Encode, Vectors)
{
    using namespace std::string_literals;
    const std::vector<EncodeCase> cases = {
        // Texts passed with their zero, as callers pass them.
        {"ab\0"s, "YWIA"},
        {"abc\0"s, "YWJj"},
        {"abcd\0"s, "YWJjZAA="},
        {"a\0"s, "YQA="},
        {"\0"s, ""},
        // Lengths as given.
        {""s, ""},
        {"f"s, "Zg=="},
        {"fo"s, "Zm8="},
        {"foo"s, "Zm9v"},
        {"foobar"s, "Zm9vYmFy"},
        // A zero inside a group is a byte like any other; one that begins a
        // group ends the encoding.
        {"a\0b"s, "YQBi"},
        {"abc\0def"s, "YWJj"},
        {"\xff\xfe\xfd\x01\x00"s, "//79AQA="},
        {"\xff\xfe\xfd\x00\x01"s, "//79"},
        {"\xfb\xef\xbe"s, "++++"},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.encoded);
        const char *sz = SzBase64EncodeOneLine(c.bytes.data(), static_cast<int>(c.bytes.size()));
        ASSERT_NE(sz, nullptr);
        EXPECT_STREQ(sz, c.encoded);
    }
}

// The buffer is the library's: a call clears what the last one left.
TEST(Base64Encode, BufferIsReused)
{
    const char *first = SzBase64EncodeOneLine("foobar", 6);
    const char *second = SzBase64EncodeOneLine("f", 1);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "Zg==");
}

// Input whose encoding would not fit the 2048-byte buffer with its zero is
// refused, never cut.
TEST(Base64Encode, TooLongIsRefused)
{
    const std::string fits(1533, 'x');  // 2044 characters
    const char *sz = SzBase64EncodeOneLine(fits.data(), static_cast<int>(fits.size()));
    ASSERT_NE(sz, nullptr);
    EXPECT_EQ(std::string(sz).size(), 2044u);
    for (const size_t n : {1534u, 1536u, 4000u}) {
        SCOPED_TRACE(n);
        const std::string big(n, 'x');
        SLIBErrSetCode(SLIB_ERR_NONE);
        EXPECT_EQ(SzBase64EncodeOneLine(big.data(), static_cast<int>(big.size())), nullptr);
        EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    }
    // Only what is encoded counts: a zero that ends it early makes it fit.
    std::string early(4000, 'x');
    early[3] = '\0';
    const char *short_ = SzBase64EncodeOneLine(early.data(), static_cast<int>(early.size()));
    ASSERT_NE(short_, nullptr);
    EXPECT_STREQ(short_, "eHh4");
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(SzBase64EncodeOneLine(nullptr, 3), nullptr);
    EXPECT_EQ(SzBase64EncodeOneLine("abc", -1), nullptr);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

struct DecodeCase {
    const char *text;
    int valid;
    std::string bytes;
};

TEST(Base64Decode, Vectors)
{
    using namespace std::string_literals;
    const std::vector<DecodeCase> cases = {
        {"YWJjZA==", 1, "abcd"},
        {"YWJjZAA=", 1, "abcd\0"s},
        {"YWIA", 1, "ab\0"s},
        {"YWJj", 1, "abc"},
        {"Zm8=", 1, "fo"},
        {"", 1, ""},
        {"//79AAE=", 1, "\xff\xfe\xfd\x00\x01"s},
        // The failures: fill in the wrong place, a length that is not a
        // multiple of 4, characters outside the alphabet. What came before
        // the fault is written all the same.
        {"YWJjZA=", 0, "abc"},
        {"YW=j", 0, ""},
        {"YQ=A", 0, ""},
        {"Y===", 0, ""},
        {"====", 0, ""},
        {"YQ==YWJj", 0, ""},
        {"YWJ", 0, ""},
        {"Y", 0, ""},
        {"YWJjY", 0, "abc"},
        {"YWJj!WJj", 0, "abc"},
        {"YW Jj", 0, ""},
        {"YWJj\n", 0, "abc"},
        {"YW-j", 0, ""},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[32];
        int cb = sizeof out;
        EXPECT_EQ(Base64DecodeOneLine(c.text, static_cast<int>(std::strlen(c.text)), out, &cb), c.valid);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), static_cast<size_t>(cb)), c.bytes);
    }
}

// Bytes go out only while there is room; the text is still valid, and the
// size says how much was written.
TEST(Base64Decode, OutputRoom)
{
    unsigned char out[8] = {};
    int cb = 2;
    EXPECT_EQ(Base64DecodeOneLine("YWJjZA==", 8, out, &cb), 1);
    EXPECT_EQ(cb, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), std::string("ab\0", 3));
    cb = 0;
    EXPECT_EQ(Base64DecodeOneLine("YWJj", 4, nullptr, &cb), 1);
    EXPECT_EQ(cb, 0);
    cb = 8;
    EXPECT_EQ(Base64DecodeOneLine("YWJj", 4, out, nullptr), 0);
    EXPECT_EQ(Base64DecodeOneLine(nullptr, 4, out, &cb), 0);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

TEST(Base64, RoundTrip)
{
    std::string bytes;
    for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
    const char *sz = SzBase64EncodeOneLine(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(sz, nullptr);
    std::string out(300, '\0');
    int cb = static_cast<int>(out.size());
    EXPECT_EQ(Base64DecodeOneLine(sz, static_cast<int>(std::strlen(sz)), out.data(), &cb), 1);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(cb)), bytes);
}

TEST(NetBkpCryptPass, DesWithTheFixedSalt)
{
    for (const char *password : {"password", "", "a much longer password than eight"}) {
        SCOPED_TRACE(password);
        char buf[64];
        std::memset(buf, 'Z', sizeof buf);
        const int n = VEMONetBkpCryptPass(password, buf, sizeof buf);
        crypt_data data{};
        const std::string expected = crypt_r(password, "qe", &data);
        EXPECT_EQ(n, 13);
        EXPECT_EQ(std::string(buf), expected);
        EXPECT_EQ(expected.substr(0, 2), "qe");
        // The rest of the buffer is cleared.
        EXPECT_EQ(buf[sizeof buf - 1], '\0');
    }
    char buf[64];
    ASSERT_EQ(VEMONetBkpCryptPass("password", buf, sizeof buf), 13);
    EXPECT_STREQ(buf, "qeZ0tZcpodolk");
}

TEST(NetBkpCryptPass, Refusals)
{
    char buf[14];
    EXPECT_EQ(VEMONetBkpCryptPass("password", buf, 14), 13);
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(VEMONetBkpCryptPass("password", buf, 13), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BUF_TOO_SMALL);
    EXPECT_EQ(std::string(buf, 13), std::string(13, '\0'));
    EXPECT_EQ(VEMONetBkpCryptPass(nullptr, buf, 14), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    EXPECT_EQ(VEMONetBkpCryptPass("password", nullptr, 14), -1);
    EXPECT_EQ(VEMONetBkpCryptPass("password", buf, 0), -1);
}

TEST(NetBkpIsServerAccount, Names)
{
    struct Case {
        const char *name;
        int result;
    };
    const std::vector<Case> cases = {
        {"root", 1}, {"ROOT", 1}, {"admin", 1}, {"Admin", 1}, {"rsync", 1},   {"RSync", 1},
        {"guest", 0}, {"roots", 0}, {"adm", 0}, {"", 0},     {nullptr, 0}, {"rsync ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(VEMONetBkpIsServerAccount(c.name), c.result);
    }
}

}  // namespace
