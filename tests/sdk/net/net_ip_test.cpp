// Dotted IPv4 text: the split into numbers and the host-address rule.
#include <gtest/gtest.h>

#include <string>

#include "slib/err.h"
#include "slib/net.h"

namespace {

// One case for VEMONetSepIP: the text, how many numbers the call should report, and the numbers
// expected in the first `parts` slots of its output.
struct SepCase {
    const char *text;
    int parts;                // how many numbers were read
    unsigned int numbers[4];  // the numbers read (only the first `parts` count)
};

TEST(NetSepIP, ReadsEachNumberWithItsBase)
{
    const SepCase cases[] = {
        {"192.168.1.10", 4, {192, 168, 1, 10}},
        {"010.1.1.1", 4, {8, 1, 1, 1}},
        {"0x0A.0.0.0x1", 4, {10, 0, 0, 1}},
        {"0.0.0.0", 4, {0, 0, 0, 0}},
        {"4294967295.1.1.1", 4, {4294967295U, 1, 1, 1}},
        {"10.0.0", 2, {10, 0}},
        {"10.0.0.", 3, {10, 0, 0}},
        {"10.0.0.1.", 3, {10, 0, 0}},
        {"10.0.0.1 ", 3, {10, 0, 0}},
        {"10..0.1", 1, {10}},
        {"08.1.1.1", 0, {}},
        {"0x.1.1.1", 0, {}},
        {" 1.1.1.1", 0, {}},
        {"-1.1.1.1", 0, {}},
        {"1.+1.1.1", 1, {1}},
        {"4294967296.1.1.1", 0, {}},
        {"", 0, {}},
        {"abc", 0, {}},
        // 31 characters are read whole; a 32nd would cut the last number.
        {"1.2.3.0000000000000000000000004", 4, {1, 2, 3, 4}},
        {"1.2.3.00000000000000000000000045", 3, {1, 2, 3}},
    };
    for (const SepCase &c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // Slots after `parts` are never checked; the 7s only give them defined values.
        unsigned int got[4] = {7, 7, 7, 7};
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMONetSepIP(c.text, got), c.parts);
        for (int i = 0; i < c.parts; ++i) EXPECT_EQ(got[i], c.numbers[i]) << "number " << i;
        EXPECT_EQ(SLIBErrGet(), c.parts == 4 ? 0U : static_cast<unsigned>(SLIB_ERR_NOT_IPV4));
    }
}

TEST(NetIsIPAddr, AcceptsHostAddressesOnly)
{
    const struct {
        const char *text;
        int host;
    } cases[] = {
        {"192.168.1.10", 1}, {"1.0.0.1", 1},       {"223.255.255.254", 1}, {"10.0.0.0", 1},
        {"012.0.0.1", 1},    {"127.0.0.1", 0},     {"224.0.0.1", 0},       {"0.1.2.3", 0},
        {"10.0.0.255", 0},   {"10.256.0.1", 0},    {"10.0.256.1", 0},      {"10.0.0", 0},
        {"10.0.0.1x", 0},    {"", 0},              {"4294967297.0.0.1", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMONetIsIPAddr(c.text), c.host);
        EXPECT_EQ(SLIBErrGet(), c.host ? 0U : static_cast<unsigned>(SLIB_ERR_NOT_IPV4));
    }
}

TEST(NetSepIP, RefusesMissingArguments)
{
    unsigned int parts[4];
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMONetSepIP(nullptr, parts), 0);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_BAD_PARAMETER));
    // A null output is only checked for its return value, so the error code is reset only after
    // this call.
    EXPECT_EQ(VEMONetSepIP("1.1.1.1", nullptr), 0);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMONetIsIPAddr(nullptr), 0);
    // Only a nonzero code is required here, not a particular one.
    EXPECT_NE(SLIBErrGet(), 0U);
}

}  // namespace
