// The bonding stand-in: "/etc/rc.network" sets the bonds up from the
// interface files and takes them down, recording each call; the preloaded
// library shows them as the bonding driver would (procfs report, the
// interface list, MASTER and SLAVE flags) and answers the link speed the
// settings give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bonding.h"
#include "sim_test_util.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The trailing slash lets a file name be appended directly.
constexpr char kScripts[] = "/etc/sysconfig/network-scripts/";

// Writes ifcfg-NAME in the root's network scripts folder. root.host maps a path inside the root to
// the host.
void WriteInterface(const ApplianceRoot &root, const std::string &name, const std::string &text)
{
    WriteFile(root.host(kScripts + std::string("ifcfg-") + name), text);
}

// A port file that makes the port a member (SLAVE=yes) of the named bond.
std::string Member(const std::string &port, const std::string &bond)
{
    return "DEVICE=" + port + "\nBOOTPROTO=none\nMASTER=" + bond + "\nSLAVE=yes\n";
}

TEST(Bonding, NetworkStartSetsEachModeUpFromTheInterfaceFiles)
{
    const struct {
        const char *options;  // BONDING_OPTS as written
        const char *mode;     // the driver's mode file
        const char *title;    // its report's mode line
    } cases[] = {
        {"\"mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast\"", "802.3ad 4\n",
         "Bonding Mode: IEEE 802.3ad Dynamic link aggregation\n"},
        {"\"mode=balance-alb use_carrier=0\"", "balance-alb 6\n", "Bonding Mode: adaptive load balancing\n"},
        {"\"mode=active-backup primary=eth0\"", "active-backup 1\n",
         "Bonding Mode: fault-tolerance (active-backup)\n"},
        {"mode=1", "active-backup 1\n", "Bonding Mode: fault-tolerance (active-backup)\n"},
        {"\"miimon=100\"", "balance-rr 0\n", "Bonding Mode: load balancing (round-robin)\n"},
    };
    // The options cover a numeric mode, a named mode, an unquoted value, and no mode at all, which
    // falls back to balance-rr (0).
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        // A fresh root per case, so the bond from one mode never carries into the next.
        const ApplianceRoot root;
        WriteInterface(root, "bond0", std::string("DEVICE=bond0\nBONDING_OPTS=") + c.options + "\n");
        // Named out of order on purpose: the driver takes them in name order.
        WriteInterface(root, "eth1", Member("eth1", "bond0"));
        WriteInterface(root, "eth0", Member("eth0", "bond0"));
        WriteInterface(root, "eth2", "DEVICE=eth2\nMASTER=bond0\nSLAVE=no\n");   // not a member
        WriteInterface(root, "eth3", Member("eth3", "bond1"));                     // of no bond that exists
        WriteInterface(root, "eth4.saved", Member("eth4", "bond0"));               // a copy, no interface
        const simtest::Result r = simtest::Inside(root, "/etc/rc.network start");
        ASSERT_EQ(r.status, 0) << r.output;
        // Only eth0 and eth1 qualify, listed in name order. eth2 says SLAVE=no, eth3's bond1 has
        // no file, and eth4.saved is not an ifcfg-NAME file of an interface.
        EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/slaves")), "eth0 eth1\n");
        EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/mode")), c.mode);
        // Without an ifcfg-bond1 no bond1 is made, even though eth3 names it.
        EXPECT_FALSE(fs::exists(root.host("/sys/class/net/bond1")));
        EXPECT_THAT(ReadFile(root.host("/.vemosim/bonding/bond0")), ::testing::HasSubstr(c.title));
        // The call log records the action word of each run.
        EXPECT_EQ(ReadFile(root.host(sim::kRcNetworkCallsPath)), "start\n");
    }
}

TEST(Bonding, NetworkStopTakesTheBondsDownAndStartBuildsThemAgain)
{
    sim::CreateOptions device;
    device.bond = sim::Bond::kAlb;
    const ApplianceRoot root(device);
    // As made: the interface files and the bond up.
    EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/mode")), "balance-alb 6\n");
    EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/slaves")), "eth0 eth1\n");
    EXPECT_EQ(ReadFile(root.host(std::string(kScripts) + "ifcfg-eth1")),
              "DEVICE=eth1\nBOOTPROTO=none\nONBOOT=yes\nUSERCTL=no\nMASTER=bond0\nSLAVE=yes\n");

    ASSERT_EQ(simtest::Inside(root, "/etc/rc.network stop").status, 0);
    // Stop removes both the driver's folder and the procfs report.
    EXPECT_FALSE(fs::exists(root.host("/sys/class/net/bond0")));
    EXPECT_FALSE(fs::exists(root.host("/.vemosim/bonding/bond0")));
    // A bond without ports: the driver's slaves file is empty.
    WriteInterface(root, "eth0", "DEVICE=eth0\n");
    WriteInterface(root, "eth1", "DEVICE=eth1\n");
    ASSERT_EQ(simtest::Inside(root, "/etc/rc.network start").status, 0);
    EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/slaves")), "");
    // The log grows across runs: one line for each call, in order.
    EXPECT_EQ(ReadFile(root.host(sim::kRcNetworkCallsPath)), "stop\nstart\n");
}

TEST(Bonding, FailingActionIsRecordedAndChangesNothing)
{
    sim::CreateOptions device;
    device.bond = sim::Bond::kActiveBackup;
    const ApplianceRoot root(device);
    // These settings make stop exit 3 and start exit 4.
    simtest::AddSettings(root, "rc_network.fail.stop=3\nrc_network.fail.start=4\n");
    EXPECT_EQ(simtest::Inside(root, "/etc/rc.network stop").status, 3);
    // A failed stop leaves the bond as it was.
    EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/mode")), "active-backup 1\n");
    // The bond is removed by hand, so the next check can prove that a failed start does not build
    // it again.
    fs::remove_all(root.host("/sys/class/net/bond0"));
    EXPECT_EQ(simtest::Inside(root, "/etc/rc.network start").status, 4);
    EXPECT_FALSE(fs::exists(root.host("/sys/class/net/bond0")));
    // Both actions are logged even though both failed.
    EXPECT_EQ(ReadFile(root.host(sim::kRcNetworkCallsPath)), "stop\nstart\n");
}

TEST(Bonding, PartnerOfTheReportComesFromTheSettings)
{
    const struct {
        const char *setting;  // bonding.partner_mac, or none
        const char *line;     // the report's partner line, or "" for none
    } cases[] = {
        {nullptr, "\tPartner Mac Address: 00:00:00:00:00:00\n"},
        {"00:11:22:33:44:55", "\tPartner Mac Address: 00:11:22:33:44:55\n"},
        {"none", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(default)");
        sim::CreateOptions device;
        device.bond = sim::Bond::k8023ad;
        const ApplianceRoot root(device);
        if (c.setting != nullptr) simtest::AddSettings(root, std::string("bonding.partner_mac=") + c.setting + "\n");
        // The partner line is read once through /proc/net and counted once through /proc/self/net.
        // Then a missing bond's error is appended. grep -c prints 0 and fails when nothing
        // matches, so ';' joins these commands and "exit 0" keeps the status at 0.
        ASSERT_EQ(simtest::Inside(root, "/etc/rc.network start && grep 'Partner Mac' /proc/net/bonding/bond0 > /tmp/p;"
                                        " grep -c 'Partner Mac' /proc/self/net/bonding/bond0 >> /tmp/p;"
                                        " cat /proc/net/bonding/bond9 2>> /tmp/p; exit 0")
                      .status,
                  0);
        const std::string partner = ReadFile(root.host("/tmp/p"));
        // The count is 1 when a partner line is expected and 0 when it is not.
        EXPECT_EQ(partner, std::string(c.line) + (*c.line ? "1\n" : "0\n") +
                               "cat: /proc/net/bonding/bond9: No such file or directory\n");
    }
}

TEST(Bonding, InterfaceRequestsShowTheBondAndTheSpeedOfTheSettings)
{
    sim::CreateOptions device;
    device.bond = sim::Bond::k8023ad;
    // 1000 is the speed for every port unless a per-port setting overrides it.
    device.ethSpeed = 1000;
    const ApplianceRoot root(device);
    simtest::InstallProbe(root);
    // Only eth1's speed is overridden, to 100.
    simtest::AddSettings(root, "eth_speed.eth1=100\n");
    sim::RunOptions net;
    net.privateNetwork = true;
    const simtest::Result r =
        simtest::Inside(root, "probe if bond0 eth0 eth1 eth9 lo && grep -c : /proc/net/dev && grep -o ' bond0:' /proc/net/dev", net);
    ASSERT_EQ(r.status, 0) << r.output;
    // bond0 shows the master flag, but its ethtool request fails with errno 19. An unknown eth9
    // fails both requests. lo answers its flags but not ethtool, failing with errno 95.
    // /proc/net/dev lists 4 interfaces, bond0 among them.
    EXPECT_EQ(r.output,
              "bond0 flags=master,up ethtool errno=19\n"
              "eth0 flags=slave,up speed=1000 duplex=1\n"
              "eth1 flags=slave,up speed=100 duplex=1\n"
              "eth9 flags errno=19 ethtool errno=19\n"
              "lo flags=up ethtool errno=95\n"
              "4\n"
              " bond0:\n");
    // The call log records each ethtool request with the speed it answered.
    EXPECT_THAT(ReadFile(root.host("/.vemosim/calls")),
                ::testing::HasSubstr("probe: ioctl eth1 SIOCETHTOOL GSET = 0 speed=100\n"));

    // Taken down, the bond is gone from the list and its ports are no
    // members any more.
    const simtest::Result down =
        simtest::Inside(root, "/etc/rc.network stop && probe if bond0 eth0 && grep -c : /proc/net/dev", net);
    // After stop, bond0 gets errno 19 like an unknown device, eth0 loses its slave flag, and
    // /proc/net/dev lists one interface fewer.
    EXPECT_EQ(down.output, "bond0 flags errno=19 ethtool errno=19\neth0 flags=up speed=1000 duplex=1\n3\n");
}

TEST(Bonding, CommandLineMakesTheBondAndTheSpeed)
{
    testsupport::TempDir dir;
    const std::string root = dir.file("root");
    const std::string bin = APPLIANCE_BIN;
    // --no-flash creates the root without a simulated flash.
    ASSERT_EQ(std::system((bin + " create " + root + " --no-flash --bond 802.3ad --eth-speed 100").c_str()), 0);
    EXPECT_THAT(ReadFile(root + "/.vemosim/config"), ::testing::HasSubstr("\neth_speed=100\n"));
    EXPECT_EQ(ReadFile(root + "/sys/class/net/bond0/bonding/mode"), "802.3ad 4\n");
    // The bond's file carries static addresses and the 802.3ad options.
    EXPECT_EQ(ReadFile(root + kScripts + "ifcfg-bond0"),
              "DEVICE=bond0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\n"
              "NETWORK=192.168.1.0\nBROADCAST=192.168.1.255\nUSERCTL=no\n"
              "BONDING_OPTS=\"mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast\"\n");
    EXPECT_TRUE(fs::exists(root + "/etc/rc.network"));
    // balance-rr is refused as a --bond value, and the speed must be a positive number. Error
    // output is discarded.
    for (const char *wrong : {" --bond balance-rr", " --eth-speed 0", " --eth-speed x"}) {
        EXPECT_NE(std::system((bin + " create " + dir.file("bad") + wrong + " 2>/dev/null").c_str()), 0) << wrong;
    }
}

TEST(Bonding, RootWithoutABondHasItsPortsAlone)
{
    // With no bond, there is no /sys/class/net at all, and the ports use DHCP.
    const ApplianceRoot root;
    EXPECT_FALSE(fs::exists(root.host("/sys/class/net")));
    EXPECT_EQ(ReadFile(root.host(std::string(kScripts) + "ifcfg-eth1")), "DEVICE=eth1\nBOOTPROTO=dhcp\nONBOOT=yes\n");
    EXPECT_TRUE(fs::exists(root.host("/etc/rc.network")));
}

}  // namespace
