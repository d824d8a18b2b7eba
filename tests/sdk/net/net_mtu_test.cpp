// MTU settings in virtual appliances with a network of their own: stored
// always, applied at run time only on a gigabit link; names whose settings
// key would not fit, and names too long for a request, are refused rather
// than cut into another interface's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "appliance_root.h"
#include "net_probe_run.h"
#include "sandbox.h"

using nettest::Probe;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

sim::CreateOptions Speed(int mbits)
{
    sim::CreateOptions device;
    if (mbits > 0) device.ethSpeed = mbits;
    return device;
}

// A run-time change on a gigabit link waits 5 seconds before it is stored:
// the two gigabit cases pay that once each.
TEST(NetMtu, StoredAlwaysAndAppliedOnlyOnAGigabitLink)
{
    const struct {
        int speed;           // the link's speed; 0: this machine's answer for a virtual pair (none of the three)
        const char *eth;     // the link as read before
        const char *mtuNow;  // the running MTU afterwards
    } cases[] = {
        {100, "eth rc=0 speed=100 duplex=1 mtu=1500", "mtu 1500"},
        {0, "eth rc=0 speed=-1 duplex=1 mtu=1500", "mtu 1500"},
        {1000, "eth rc=0 speed=1000 duplex=1 mtu=1500", "mtu 9000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed));
        const ApplianceRoot root(Speed(c.speed));
        EXPECT_EQ(Probe(root, {"eth eth0", "setmtu 9000 eth0", "mtu eth0"}, true),
                  std::string(c.eth) + "\nsetmtu rc=0\n" + c.mtuNow + "\n");
        EXPECT_THAT(ReadFile(root.host("/etc/vemoinfo.conf")), HasSubstr("\neth0_mtu=\"9000\"\n"));
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(NetMtu, LinkThatCannotBeReadIsStoredAndReported)
{
    const ApplianceRoot root(Speed(1000));
    EXPECT_EQ(Probe(root, {"setmtu 4000 eth7"}, true), "setmtu rc=-1 err=0x8000\n");
    EXPECT_THAT(ReadFile(root.host("/etc/vemoinfo.conf")), HasSubstr("\neth7_mtu=\"4000\"\n"));
    EXPECT_THAT(root.messages(), ::testing::MatchesRegex(".*net_set_mtu_value:[0-9]+ Can not get EthInfo\\(8000\\)\\.\n"));
}

// "%s_mtu" in 12 bytes leaves 7 characters for the name: an 8-character
// name would be cut into the key "eth1long_mt". Refused, and the running
// MTU is left alone too.
TEST(NetMtu, NameWhoseKeyDoesNotFitIsRefusedNotCut)
{
    const ApplianceRoot root(Speed(1000));
    const std::string rename =
        "ip link set eth1 down && ip link set eth1 name eth1long && ip link set eth1long up &&"
        " ip link set eth0 down && ip link set eth0 name eth0abc && ip link set eth0abc up";
    EXPECT_EQ(Probe(root, {"confmtu 1400 eth1long", "setmtu 1400 eth1long", "mtu eth1long", "confmtu 1400 eth0abc"},
                    true, rename),
              "confmtu rc=-1 err=0x0D00\nsetmtu rc=-1 err=0x0D00\nmtu 1500\nconfmtu rc=0\n");
    const std::string settings = ReadFile(root.host("/etc/vemoinfo.conf"));
    EXPECT_THAT(settings, Not(HasSubstr("eth1long")));
    EXPECT_THAT(settings, HasSubstr("\neth0abc_mtu=\"1400\"\n"));
}

TEST(NetMtu, ValuesAndNamesThatWouldBreakTheSettingsAreRefused)
{
    const ApplianceRoot root(Speed(100));
    const std::string before = ReadFile(root.host("/etc/vemoinfo.conf"));
    EXPECT_EQ(Probe(root, {"confmtu 9000\"x eth0", "confmtu 90a eth0", "confmtu -1 eth0", "setmtu 9000\" eth0",
                           "confmtu 1500 eth\"0", "confmtu 1500 a=b", "setmtu 1500 e/0"},
                    true),
              "confmtu rc=-1 err=0x0D00\nconfmtu rc=-1 err=0x0D00\nconfmtu rc=-1 err=0x0D00\n"
              "setmtu rc=-1 err=0x0D00\nconfmtu rc=-1 err=0x0D00\nconfmtu rc=-1 err=0x0D00\n"
              "setmtu rc=-1 err=0x0D00\n");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoinfo.conf")), before);
}

// Interface names have at most 15 characters: a 16th would be cut off in
// the request, which would then reach the interface of the first 15.
TEST(NetMtu, SixteenCharacterNameNamesNoInterface)
{
    const ApplianceRoot root(Speed(1000));
    EXPECT_EQ(Probe(root,
                    {"seteth 1400 abcdefghijklmnoX", "mtu abcdefghijklmnoX", "eth abcdefghijklmnoX",
                     "mtu abcdefghijklmno", "mtu abcdefghijklmnoXY"},
                    true, "ip link set eth1 down && ip link set eth1 name abcdefghijklmno"),
              "seteth rc=-1 err=0x8000\nmtu 0\neth rc=-1 err=0x8000 speed=7 duplex=7 mtu=7\nmtu 1500\n"
              "mtu -1 err=0x0D00\n");
}

}  // namespace
