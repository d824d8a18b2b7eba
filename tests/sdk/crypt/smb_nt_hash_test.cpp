// NT password hash. Expected digests are published ones or were computed
// independently (iconv to UTF-16LE, then openssl's MD4), never with the
// code under test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inside.h"
#include "slib/crypt.h"
#include "slib/err.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;

namespace {

// The hash in hex, or "-1 0xCODE" and whether the output stayed untouched.
std::string NTHash(const std::string &password, int cbOut = 16)
{
    unsigned char out[32];
    std::memset(out, 0xEE, sizeof out);
    SLIBErrSetCode(SLIB_ERR_NONE);
    const int rc = VEMOSmbNTHash(password.c_str(), out, cbOut);
    char text[80];
    if (rc != 0) {
        bool untouched = true;
        for (unsigned char b : out) untouched = untouched && b == 0xEE;
        std::snprintf(text, sizeof text, "%d 0x%04X%s", rc, SLIBErrGet(), untouched ? "" : " output changed");
        return text;
    }
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02x", out[i]);
        hex += text;
    }
    for (int i = 16; i < 32; ++i) {
        if (out[i] != 0xEE) return hex + " wrote past 16 bytes";
    }
    return hex;
}

struct Vector {
    std::string password;
    std::string hash;
};

void ExpectHashes(const std::vector<Vector> &vectors)
{
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [&] {
        std::string text;
        for (const Vector &v : vectors) text += NTHash(v.password) + "\n";
        return text;
    });
    std::string want;
    for (const Vector &v : vectors) want += v.hash + "\n";
    EXPECT_EQ(got, want);
    EXPECT_EQ(root.messages(), "");
}

TEST(SmbNTHash, MatchesKnownDigests)
{
    ExpectHashes({
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},  // MD4 of no bytes (RFC 1320)
        {"password", "8846f7eaee8fb117ad06bdd830b7586c"},
        {"123456", "32ed87bdb5fdc5e9cba88547376818d4"},
        // Two-, three- and four-byte UTF-8; the last one is a surrogate pair.
        {"\xC3\x84", "4868a7f8c2d1183a395c2db4d9d78b8b"},                                // Ä
        {"\xE2\x82\xAC", "030926b781938db4365d46adc7cfbcb8"},                            // €
        {"\xF0\x9F\x98\x80", "4b58a10cc20a4e7d808d218e1f80aabc"},                        // U+1F600
        {"p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC\xF0\x9F\x98\x80", "343b5f56098bef0de4739d82d102f3ca"},  // pässwörd€😀
    });
}

TEST(SmbNTHash, LongPasswordsAreHashedOverTheirFirst127CodeUnits)
{
    const std::string hash127 = "d2ecf84d0bfd02b60dab8bcb1cc13253";  // 127 x "a"
    const std::string hash126 = "38a43675303b973688de0c2f5ceaffb3";  // 126 x "a"
    ExpectHashes({
        {std::string(126, 'a'), hash126},
        {std::string(127, 'a'), hash127},
        {std::string(128, 'a'), hash127},
        {std::string(200, 'a'), hash127},
        // A surrogate pair that would straddle the limit is left out whole.
        {std::string(126, 'a') + "\xF0\x9F\x98\x80", hash126},
        // What lies beyond the limit is not looked at, well-formed or not.
        {std::string(127, 'a') + "\x80", hash127},
    });
}

TEST(SmbNTHash, MalformedUtf8FailsAndLogsOnlyThePosition)
{
    struct Case {
        std::string password;
        int index;  // in characters, not bytes
    };
    const std::vector<Case> cases = {
        {"Hunter2\x80", 7},                  // stray continuation byte
        {"Hunter2\xC3", 7},                  // cut short at the end
        {"Hunter2\xC3(", 7},                 // lead byte without its continuation
        {"\xC3\xA9Hunter2\xFF", 8},          // é counts as one character
        {"Hunter2\xC0\x80", 7},              // overlong form of U+0000
        {"Hunter2\xC1\x81", 7},              // overlong form of "A"
        {"\xED\xA0\x80Hunter2", 0},          // a surrogate written as UTF-8
        {"Hunter2\xF4\x90\x80\x80", 7},      // beyond U+10FFFF
        {"Hunter2\xF8\x88\x80\x80\x80", 7},  // five-byte form
    };
    for (const Case &c : cases) {
        ApplianceRoot root;
        EXPECT_EQ(testinside::Run(root, [&] { return NTHash(c.password); }), "-1 0x8000");
        const std::string log = root.messages();
        EXPECT_THAT(log, HasSubstr(" smb_nt_hash:"));
        EXPECT_THAT(log, HasSubstr(" at character " + std::to_string(c.index) + "\n"));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_THAT(log, Not(HasSubstr("Hunter2")));
    }
}

TEST(SmbNTHash, BadArgumentsLeaveTheOutputAlone)
{
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [] {
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        std::string text;
        auto outcome = [](int rc) { return std::to_string(rc) + " " + std::to_string(SLIBErrGet()) + "\n"; };
        SLIBErrSetCode(SLIB_ERR_NONE);
        text += outcome(VEMOSmbNTHash(nullptr, out, 16));
        SLIBErrSetCode(SLIB_ERR_NONE);
        text += outcome(VEMOSmbNTHash("pw", nullptr, 16));
        for (unsigned char b : out) {
            if (b != 0xEE) return std::string("output changed");
        }
        for (int cb : {-1, 0, 8, 15}) text += NTHash("password", cb) + "\n";
        text += NTHash("password", 17) + "\n";
        return text;
    });
    EXPECT_EQ(got,
              "-1 3328\n-1 3328\n"
              "-1 0x0100\n-1 0x0100\n-1 0x0100\n-1 0x0100\n"
              "8846f7eaee8fb117ad06bdd830b7586c\n");
}

}  // namespace
