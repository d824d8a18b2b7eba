// The value scrambler: its own inverse, position-dependent, keyed by the
// setting with a built-in default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inside.h"
#include "slib/crypt.h"
#include "slib/err.h"

using ::testing::ContainsRegex;
using testsupport::ApplianceRoot;

namespace {

struct Scrambled {
    int rc;
    unsigned code;
    std::string out;  // the whole output buffer
};

// Runs inside: the output buffer is prefilled so that clearing shows.
Scrambled Scramble(const std::string &text, int cbOut)
{
    std::string out(static_cast<size_t>(cbOut > 0 ? cbOut : 0), '\xEE');
    SLIBErrSetCode(SLIB_ERR_NONE);
    const int rc = VEMOStrCrypt(text.c_str(), out.data(), cbOut);
    return {rc, SLIBErrGet(), out};
}

std::string Scramble(const std::string &text)
{
    const Scrambled s = Scramble(text, static_cast<int>(text.size()) + 1);
    return s.rc == 0 ? s.out.substr(0, text.size()) : "failed";
}

std::string Hex(const std::string &bytes)
{
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

void AddSetting(const ApplianceRoot &root, const std::string &line)
{
    const std::string path = root.host("/etc/vemoinfo.conf");
    testsupport::WriteFile(path, testsupport::ReadFile(path) + line + "\n");
}

// Texts of non-zero bytes (the scrambler works on C strings).
std::string RandomText(size_t length, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(1, 255);
    std::string text(length, '\0');
    for (char &c : text) c = static_cast<char>(byte(gen));
    return text;
}

TEST(StrCrypt, ScramblingTheScrambledTextGivesItBack)
{
    std::string allBytes;
    for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
    const std::vector<std::string> texts = {
        "a", "hello world", allBytes,
        // Long enough for the slow counter to wrap around too.
        std::string(70000, 'x'), RandomText(70000, 7),
    };
    ApplianceRoot root;
    for (const std::string &text : texts) {
        // A scrambled byte may be zero, which would end the text early; the
        // way back is checked at every position whose byte is not zero, with
        // a stand-in byte at the others.
        const std::string both = testinside::Run(root, [&] {
            const std::string scrambled = Scramble(text);
            std::string again = scrambled;
            for (char &c : again) {
                if (c == '\0') c = '\x01';
            }
            return scrambled + Scramble(again);
        });
        ASSERT_EQ(both.size(), 2 * text.size());
        const std::string scrambled = both.substr(0, text.size());
        const std::string back = both.substr(text.size());
        size_t zeros = 0, mismatches = 0, unchanged = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (scrambled[i] == '\0') {
                ++zeros;
            } else if (back[i] != text[i]) {
                ++mismatches;
            }
            // The reflector pairs every value with another one: no byte ever
            // scrambles to itself.
            if (scrambled[i] == text[i]) ++unchanged;
        }
        EXPECT_EQ(mismatches, 0u) << "text of " << text.size() << " bytes";
        EXPECT_EQ(unchanged, 0u) << "text of " << text.size() << " bytes";
        EXPECT_LT(zeros, text.size() / 64 + 4);
        if (zeros == 0) {
            EXPECT_EQ(back, text);
        }
    }
}

TEST(StrCrypt, EachPositionHasItsOwnSubstitution)
{
    // The fast counter moves every byte, the slow one every 256 bytes, and
    // after 256 x 256 bytes both are back at 0.
    const size_t period = 256 * 256;
    ApplianceRoot root;
    const std::string out = testinside::Run(root, [&] { return Scramble(std::string(period + 512, 'a')); });
    ASSERT_EQ(out.size(), period + 512);
    EXPECT_EQ(out.substr(period, 512), out.substr(0, 512));
    EXPECT_NE(out.substr(0, 256), out.substr(256, 256));
    EXPECT_NE(out.substr(0, 256), std::string(256, out[0]));
}

TEST(StrCrypt, OutputIsAsLongAsTheTextAndTheRestOfTheBufferIsCleared)
{
    ApplianceRoot root;
    for (const std::string text : {"", "secret", "0123456789abcdef"}) {
        for (int extra : {1, 2, 40}) {
            const int cbOut = static_cast<int>(text.size()) + extra;
            const std::string got = testinside::Run(root, [&] {
                const Scrambled s = Scramble(text, cbOut);
                return std::to_string(s.rc) + ":" + s.out;
            });
            ASSERT_EQ(got.substr(0, 2), "0:");
            const std::string out = got.substr(2);
            ASSERT_EQ(out.size(), static_cast<size_t>(cbOut));
            EXPECT_EQ(out.substr(text.size()), std::string(static_cast<size_t>(extra), '\0'))
                << text << " in " << cbOut;
            EXPECT_EQ(out.find('\xEE'), std::string::npos);
        }
    }
}

TEST(StrCrypt, KeyComesFromTheSettingWithABuiltInDefault)
{
    const std::string text = "hello world";
    // Values stored by every earlier release were scrambled with this
    // machine; if it changes they can no longer be read back.
    const std::string builtIn = testinside::Run(ApplianceRoot(), [&] { return Hex(Scramble(text)); });
    EXPECT_EQ(builtIn, "267ffc49139a76035567f4");

    struct Case {
        const char *setting;
        bool sameAsBuiltIn;
    };
    const std::vector<Case> cases = {
        {"strcrypt_key=\"Brimb0x!\"", true},   // the default, written out
        {"strcrypt_key=\"\"", true},           // empty counts as not set
        {"strcrypt_key=", true},               // no value at all
        {"strcrypt_key=\"Brimb0x!more\"", true},  // only eight characters count
        {"strcrypt_key=\"another\"", false},
        {"strcrypt_key=\"Brimb0x?\"", false},
    };
    for (const Case &c : cases) {
        ApplianceRoot root;
        AddSetting(root, c.setting);
        const std::string got = testinside::Run(root, [&] {
            const std::string scrambled = Scramble(text);
            return Hex(scrambled) + (Scramble(scrambled) == text ? " back" : " not back");
        });
        if (c.sameAsBuiltIn) {
            EXPECT_EQ(got, builtIn + " back") << c.setting;
        } else {
            EXPECT_NE(got.substr(0, builtIn.size()), builtIn) << c.setting;
            EXPECT_THAT(got, ::testing::EndsWith(" back")) << c.setting;
        }
    }
}

TEST(StrCrypt, UnreadableSettingsFailWithTheOutputCleared)
{
    // Guessing the default here could scramble with the wrong key.
    ApplianceRoot root;
    std::remove(root.host("/etc/vemoinfo.conf").c_str());
    const std::string got = testinside::Run(root, [] {
        const Scrambled s = Scramble("secret", 10);
        return std::to_string(s.rc) + " " + Hex(s.out);
    });
    EXPECT_EQ(got, "-1 00000000000000000000");
    EXPECT_THAT(root.messages(), ContainsRegex("str_crypt:[0-9]+ SLIBFileGetKeyValue\\(/etc/vemoinfo.conf, "
                                               "strcrypt_key\\) failed. vemoerr=\\[0x0900\\]\n"));
}

TEST(StrCrypt, BadArgumentsFailWithTheirLogLines)
{
    struct Case {
        const char *text;
        bool withOutput;
        int cbOut;
        const char *result;  // rc, code, output buffer afterwards
        const char *log;
    };
    const std::vector<Case> cases = {
        {nullptr, true, 8, "-1 0x0D00 eeeeeeeeeeeeeeee", "wrong parameters"},
        {"abc", false, 8, "-1 0x0D00 ", "wrong parameters"},
        {"abcd", true, 4, "-1 0x0100 00000000", "iLen is not enough!!"},
        {"abcd", true, 3, "-1 0x0100 000000", "iLen is not enough!!"},
        {"", true, 0, "-1 0x0100 ", "iLen is not enough!!"},
        {"abc", true, -1, "-1 0x0100 ", "iLen is not enough!!"},
    };
    for (const Case &c : cases) {
        ApplianceRoot root;
        const std::string got = testinside::Run(root, [&] {
            std::string out(static_cast<size_t>(c.cbOut > 0 ? c.cbOut : 0), '\xEE');
            SLIBErrSetCode(SLIB_ERR_NONE);
            const int rc = VEMOStrCrypt(c.text, c.withOutput ? out.data() : nullptr, c.cbOut);
            char head[32];
            std::snprintf(head, sizeof head, "%d 0x%04X ", rc, SLIBErrGet());
            return head + Hex(c.withOutput ? out : "");
        });
        EXPECT_EQ(got, c.result);
        EXPECT_THAT(root.messages(),
                    ContainsRegex(std::string(": str_crypt VEMOStrCrypt\\([0-9]+\\): ") + c.log + "\n$"));
    }
}

}  // namespace
