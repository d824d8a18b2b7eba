// LAN Manager password hash. Expected digests are published ones or were
// computed independently (the text in the code page, then openssl's DES),
// never with the code under test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inside.h"
#include "slib/crypt.h"
#include "slib/err.h"

using testsupport::ApplianceRoot;

namespace {

constexpr const char *kEmptyHalf = "aad3b435b51404ee";  // DES of the LM constant under the all-zero key

// The hash in hex, or "-1 0xCODE" (with a note when the output changed).
std::string LMHash(const std::string &password, int cbOut = 16)
{
    // The buffer is twice the hash size and filled with 0xEE, so any write made on failure, and
    // any write past the 16 hash bytes, shows up as a changed byte.
    unsigned char out[32];
    std::memset(out, 0xEE, sizeof out);
    // The error code is reset first, so SLIBErrGet afterwards reports only what this call set.
    SLIBErrSetCode(SLIB_ERR_NONE);
    // cbOut is passed as given while out always holds 32 bytes, so tests can ask for sizes below
    // or above 16 without overrunning the buffer.
    const int rc = VEMOSmbLMHash(password.c_str(), out, cbOut);
    char text[80];
    if (rc != 0) {
        bool untouched = true;
        // Untouched only if all 32 bytes are still 0xEE, including those past the requested size.
        for (unsigned char b : out) untouched = untouched && b == 0xEE;
        // Gives for example "-1 0x0D00", with " output changed" appended if any byte was written.
        std::snprintf(text, sizeof text, "%d 0x%04X%s", rc, SLIBErrGet(), untouched ? "" : " output changed");
        return text;
    }
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(text, sizeof text, "%02x", out[i]);
        hex += text;
    }
    // Even with cbOut of 17, bytes 16 to 31 must keep their fill, so a success that writes more
    // than the 16-byte hash is reported.
    for (int i = 16; i < 32; ++i) {
        if (out[i] != 0xEE) return hex + " wrote past 16 bytes";
    }
    return hex;
}

// The fixture's settings file with the "codepage" line replaced (null: removed).
void SetCodePage(const ApplianceRoot &root, const char *codepage)
{
    const std::string path = root.host("/etc/vemoinfo.conf");
    std::string conf = testsupport::ReadFile(path);
    const size_t at = conf.find("codepage=");
    // The fixture's file must already hold a codepage line; without one the helper stops here.
    ASSERT_NE(at, std::string::npos);
    // Erases from "codepage=" through its newline; a replacement is then appended at the end of
    // the file, quoted.
    conf.erase(at, conf.find('\n', at) + 1 - at);
    if (codepage != nullptr) conf += std::string("codepage=\"") + codepage + "\"\n";
    testsupport::WriteFile(path, conf);
}

struct Vector {
    std::string password;
    std::string hash;
};

void ExpectHashes(const char *codepage, const std::vector<Vector> &vectors)
{
    // A fresh root for each call keeps one code page setting from leaking into the next check.
    ApplianceRoot root;
    SetCodePage(root, codepage);
    // All vectors run in one inside call and come back joined by newlines, so a failure shows
    // every result at once instead of only the first mismatch.
    const std::string got = testinside::Run(root, [&] {
        std::string text;
        for (const Vector &v : vectors) text += LMHash(v.password) + "\n";
        return text;
    });
    std::string want;
    for (const Vector &v : vectors) want += v.hash + "\n";
    EXPECT_EQ(got, want) << "codepage " << (codepage ? codepage : "(none)");
}

TEST(SmbLMHash, MatchesKnownDigests)
{
    const std::string password = "e50ad92fe673450930a80f8c0a5b027b";
    ExpectHashes("enu", {
                            {"", std::string(kEmptyHalf) + kEmptyHalf},
                            {"password", password},
                            // Case does not count: the password is upper-cased first.
                            {"PASSWORD", password},
                            {"PassWord", password},
                            {"123456", "44efce164ab921ca" + std::string(kEmptyHalf)},
                            {"ABCDEFGHIJKLMN", "e0c510199cc66abd8c51ec214bebdea1"},
                            // Only the first 14 bytes count.
                            {"abcdefghijklmnopqrstu", "e0c510199cc66abd8c51ec214bebdea1"},
                        });
}

TEST(SmbLMHash, HashesThePasswordInTheConfiguredCodePage)
{
    // The second half is kEmptyHalf because each of these passwords fits in the first seven bytes.
    const std::string apfel = "a5031e9d1a070679" + std::string(kEmptyHalf);  // "ÄPFEL" in windows-1252
    const std::string parol = "18bab918ad94ded9" + std::string(kEmptyHalf);  // "ПАРОЛЬ" in windows-1251
    ExpectHashes("enu", {
                            {"\xC3\x84pfel", apfel},
                            {"\xC3\xA4pfel", apfel},
                            // Upper-casing may lengthen the text: ß becomes SS.
                            {"stra\xC3\x9F" "e", "a938093fe28f6773" + std::string(kEmptyHalf)},
                        });
    ExpectHashes("rus", {
                            {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", parol},  // пароль
                            {"\xD0\x9F\xD0\x90\xD0\xA0\xD0\x9E\xD0\x9B\xD0\xAC", parol},  // ПАРОЛЬ
                        });
    // The UTF-8 "code page" passes the upper-cased bytes through.
    ExpectHashes("utf8", {{"\xC3\xA4pfel", "0cc39764812581b5" + std::string(kEmptyHalf)}});
}

TEST(SmbLMHash, LettersTheCodePageLacksAllBecomeItsSubstitute)
{
    // пароль and бумага: six Cyrillic letters each, unknown to windows-1252.
    const std::string parol = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";
    const std::string bumaga = "\xD0\xB1\xD1\x83\xD0\xBC\xD0\xB0\xD0\xB3\xD0\xB0";
    // The same two words under both code pages: only where the letters are unknown do both words
    // become the same substitute bytes and hash alike.
    for (const char *codepage : {"enu", "rus"}) {
        ApplianceRoot root;
        SetCodePage(root, codepage);
        const std::string got =
            testinside::Run(root, [&] { return LMHash(parol) == LMHash(bumaga) ? "same" : "different"; });
        EXPECT_EQ(got, std::string(codepage) == "enu" ? "same" : "different") << codepage;
    }
}

TEST(SmbLMHash, TooLongPasswordFails)
{
    // The digest repeats because each seven-byte half is the same seven letters, giving the same
    // 16 hex digits twice.
    const std::string fourteenA = "cbc501a4d2227783cbc501a4d2227783";  // 14 x "A"
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [&] {
        std::string text;
        // The expected text shows 14 and 127 bytes hashing to the same value, while 128 and more
        // fail.
        for (const std::string &password : {std::string(14, 'a'), std::string(127, 'a'), std::string(128, 'a'),
                                            std::string(200, 'a'),
                                            // 64 characters that upper-case to 128 bytes
                                            [] {
                                                std::string s;
                                                for (int i = 0; i < 64; ++i) s += "\xC3\x9F";
                                                return s;
                                            }()}) {
            text += LMHash(password) + "\n";
        }
        return text;
    });
    EXPECT_EQ(got, fourteenA + "\n" + fourteenA + "\n-1 0x0D00\n-1 0x0D00\n-1 0x0D00\n");
}

TEST(SmbLMHash, FailsWithoutAUsableCodePage)
{
    // Removed key, unknown name and empty value must all fail; only the first two characters are
    // compared, so the error code is left open.
    for (const char *codepage : {static_cast<const char *>(nullptr), "xyz", ""}) {
        ApplianceRoot root;
        SetCodePage(root, codepage);
        const std::string got = testinside::Run(root, [] { return LMHash("password").substr(0, 2); });
        EXPECT_EQ(got, "-1") << (codepage ? codepage : "no codepage key");
    }
}

TEST(SmbLMHash, BadArgumentsLeaveTheOutputAlone)
{
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [] {
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        std::string text;
        // Prints the code in decimal, unlike LMHash: 3328 is 0x0D00 (13 x 256).
        auto outcome = [](int rc) { return std::to_string(rc) + " " + std::to_string(SLIBErrGet()) + "\n"; };
        SLIBErrSetCode(SLIB_ERR_NONE);
        text += outcome(VEMOSmbLMHash(nullptr, out, 16));
        SLIBErrSetCode(SLIB_ERR_NONE);
        text += outcome(VEMOSmbLMHash("pw", nullptr, 16));
        // Neither null-argument call may have written into out.
        for (unsigned char b : out) {
            if (b != 0xEE) return std::string("output changed");
        }
        // Every size below 16, including zero and negative, fails with the same code.
        for (int cb : {-1, 0, 8, 15}) text += LMHash("password", cb) + "\n";
        // A lone 0x80 byte is not valid UTF-8, so this fails without being hashed.
        text += LMHash("Hunter2\x80") + "\n";  // not UTF-8
        // 17 is accepted; LMHash also checks that nothing past byte 16 was written.
        text += LMHash("password", 17) + "\n";
        return text;
    });
    EXPECT_EQ(got,
              "-1 3328\n-1 3328\n"
              "-1 0x0100\n-1 0x0100\n-1 0x0100\n-1 0x0100\n"
              "-1 0x8000\n"
              "e50ad92fe673450930a80f8c0a5b027b\n");
    // The rejected password text must not appear in the messages.
    EXPECT_EQ(root.messages().find("Hunter2"), std::string::npos);
}

}  // namespace
