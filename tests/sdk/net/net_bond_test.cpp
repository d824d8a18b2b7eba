// Bonds in virtual appliances: the interface files byte for byte after a
// build in each mode, a dissolve and a mode change; failures that leave
// every file as it was with networking started again; records that change
// nothing; names refused before anything runs; the bonding driver's state
// read back, its edge cases included. The library runs in a started program
// (net_probe), where the preloaded library stands in for the bonding driver
// and "/etc/rc.network" is the root's stand-in that records its calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "bonding.h"
#include "net_probe_run.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/net.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using nettest::Probe;

namespace {

constexpr char kScripts[] = "/etc/sysconfig/network-scripts";

// Every file of the interface files' folder, name and bytes, in name order.
std::string Scripts(const ApplianceRoot &root)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root.host(kScripts))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &name : names) {
        out += "== " + name + "\n" + ReadFile(root.host(std::string(kScripts) + "/" + name));
    }
    return out;
}

std::string Calls(const ApplianceRoot &root)
{
    const std::string path = root.host(sim::kRcNetworkCallsPath);
    return fs::exists(path) ? ReadFile(path) : "(none)";
}

void AddSettings(const ApplianceRoot &root, const std::string &lines)
{
    std::ofstream(sim::SettingsPath(root.path()), std::ios::app) << lines;
}

sim::CreateOptions Bonded(sim::Bond bond)
{
    sim::CreateOptions device;
    device.bond = bond;
    return device;
}

// The interface files a root starts with, standing alone.
const std::string kEth0 =
    "DEVICE=eth0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\nNETWORK=192.168.1.0\n"
    "BROADCAST=192.168.1.255\n";
const std::string kEth1 = "DEVICE=eth1\nBOOTPROTO=dhcp\nONBOOT=yes\n";
// A port as a member of bond0, as a build leaves it.
std::string Member(const std::string &port)
{
    return "DEVICE=" + port + "\nBOOTPROTO=none\nONBOOT=yes\nUSERCTL=no\nSLAVE=yes\nMASTER=bond0\n";
}
// bond0 built from eth0's file.
std::string Bond0(const std::string &options)
{
    return "DEVICE=bond0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\n"
           "NETWORK=192.168.1.0\nBROADCAST=192.168.1.255\nUSERCTL=no\nBONDING_OPTS=\"" +
           options + "\"\n";
}
const char kOpts8023ad[] = "mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast";
const char kOptsAlb[] = "mode=balance-alb use_carrier=0 miimon=100 updelay=100";
const char kOptsBackup[] = "mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0";

TEST(NetBond, BuildWritesTheInterfaceFilesOfEachMode)
{
    const struct {
        int mode;
        const char *options;
        const char *record;  // what the bonding driver then reports
    } cases[] = {
        {1, kOpts8023ad, "mode=1 nopartner=1 slaves=eth0,eth1"},
        {2, kOptsAlb, "mode=2 nopartner=0 slaves=eth0,eth1"},
        {3, kOptsBackup, "mode=3 nopartner=0 slaves=eth0,eth1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const ApplianceRoot root;
        EXPECT_EQ(Probe(root, {"set bond0 " + std::to_string(c.mode) + " 0 eth0,eth1", "get bond0"}),
                  std::string("set rc=0\nget rc=0 ") + c.record + "\n");
        // The ports' copies go once the bond stands.
        EXPECT_EQ(Scripts(root), "== ifcfg-bond0\n" + Bond0(c.options) + "== ifcfg-eth0\n" + Member("eth0") +
                                     "== ifcfg-eth1\n" + Member("eth1"));
        EXPECT_EQ(Calls(root), "stop\nstart\n");
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(NetBond, DissolveGivesTheFirstPortTheBondsSettingsBack)
{
    const ApplianceRoot root(Bonded(sim::Bond::kAlb));
    const std::string bond0 = ReadFile(root.host(std::string(kScripts) + "/ifcfg-bond0"));
    const std::string eth1 = ReadFile(root.host(std::string(kScripts) + "/ifcfg-eth1"));
    // Mode 0 without ports: the bond's own ports are released.
    EXPECT_EQ(Probe(root, {"set bond0 0 0 -", "get bond0"}), "set rc=0\nget rc=0 mode=0 nopartner=0 slaves=\n");
    EXPECT_EQ(Scripts(root),
              "== ifcfg-eth0\n"
              "DEVICE=eth0\nBOOTPROTO=static\nONBOOT=yes\nIPADDR=192.168.1.10\nNETMASK=255.255.255.0\n"
              "NETWORK=192.168.1.0\nBROADCAST=192.168.1.255\n"
              // The copy is taken after the bond's settings came over.
              "== ifcfg-eth0.saved\n" +
                  bond0 +
                  "== ifcfg-eth1\n"
                  "DEVICE=eth1\nBOOTPROTO=dhcp\nONBOOT=yes\n"
                  "== ifcfg-eth1.saved\n" +
                  eth1);
    EXPECT_EQ(Calls(root), "stop\nstart\n");
}

TEST(NetBond, ModeChangeRebuildsTheBondInTheNewMode)
{
    const ApplianceRoot root(Bonded(sim::Bond::kAlb));
    EXPECT_EQ(Probe(root, {"set bond0 3 0 eth0,eth1", "get bond0"}),
              "set rc=0\nget rc=0 mode=3 nopartner=0 slaves=eth0,eth1\n");
    // Dissolved, then built from the first port, which had the bond's
    // settings back meanwhile; the dissolve's copies stay, the build's go.
    EXPECT_EQ(Scripts(root), "== ifcfg-bond0\n" + Bond0(kOptsBackup) + "== ifcfg-eth0\n" + Member("eth0") +
                                 "== ifcfg-eth1\n" + Member("eth1"));
    EXPECT_EQ(Calls(root), "stop\nstart\n");
}

// Each copy and rewrite is made durable before the next one starts: a
// temporary file synced and renamed, then its folder synced; no shell and
// no copying program runs. The removals last with a final folder sync.
TEST(NetBond, EveryInterfaceFileIsWrittenDurablyInTurn)
{
    const ApplianceRoot root(Bonded(sim::Bond::kAlb));
    ASSERT_EQ(Probe(root, {"set bond0 3 0 eth0,eth1"}), "set rc=0\n");
    std::istringstream calls(ReadFile(root.host("/.vemosim/calls")));
    std::string got;
    for (std::string line; std::getline(calls, line);) {
        // Only the probe's own calls: the root's rc.network is not the library.
        if (line.rfind("net_probe: ", 0) == 0) got += std::regex_replace(line, std::regex("\\.[A-Za-z0-9]{6} = "), ".XXXXXX = ") + "\n";
    }
    std::string expected;
    const char *const writes[] = {
        // dissolve: the first port from the bond's file, then each port released
        "ifcfg-eth0", "ifcfg-eth0.saved", "ifcfg-eth0", "ifcfg-eth1.saved", "ifcfg-eth1",
        // build: the bond's file from the first port's, then each port a member
        "ifcfg-bond0", "ifcfg-bond0", "ifcfg-eth0.saved", "ifcfg-eth0", "ifcfg-eth1.saved", "ifcfg-eth1"};
    for (const char *file : writes) {
        expected += std::string("net_probe: fsync file ") + kScripts + "/" + file + ".XXXXXX = 0\n" +
                    "net_probe: fsync dir " + kScripts + " = 0\n";
    }
    expected += std::string("net_probe: fsync dir ") + kScripts + " = 0\n";
    EXPECT_EQ(got, expected);
}

// A rewrite that fails on its way to the disk (its temporary file's fsync)
// fails the change: every interface file is back as it was, the bond's own
// included, and networking is up again with the bond it had.
TEST(NetBond, FailedWriteBringsEveryFileBackAndNetworkingUp)
{
    const struct {
        const char *name;
        sim::Bond bond;        // what the root starts with
        const char *extra;     // a further port's interface file, or null
        const char *command;   // the change
        const char *failing;   // the interface whose rewrite fails
        const char *record;    // what the driver reports afterwards
    } cases[] = {
        {"build", sim::Bond::kNone, nullptr, "set bond0 2 0 eth0,eth1", "eth1", "mode=0 nopartner=0 slaves="},
        {"dissolve", sim::Bond::kAlb, nullptr, "set bond0 0 0 -", "eth1", "mode=2 nopartner=0 slaves=eth0,eth1"},
        // The old bond is dissolved first; the new one fails at its third
        // port: the old one is back.
        {"mode change", sim::Bond::kAlb, "DEVICE=eth2\nBOOTPROTO=dhcp\n", "set bond0 3 0 eth0,eth1,eth2", "eth2",
         "mode=2 nopartner=0 slaves=eth0,eth1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ApplianceRoot root(Bonded(c.bond));
        if (c.extra != nullptr) WriteFile(root.host(std::string(kScripts) + "/ifcfg-eth2"), c.extra);
        const std::string before = Scripts(root);
        // The temporary files of that interface file's rewrites, not those
        // of its ".saved" copy.
        AddSettings(root, std::string("fsync_fail.") + kScripts + "/ifcfg-" + c.failing + ".\?\?\?\?\?\?=errno:5\n");
        EXPECT_EQ(Probe(root, {c.command, "get bond0"}),
                  std::string("set rc=-1 err=0x0B00\nget rc=0 ") + c.record + "\n");
        EXPECT_EQ(Scripts(root), before);
        EXPECT_EQ(Calls(root), "stop\nstart\n");
        EXPECT_THAT(root.messages(), ::testing::HasSubstr("Failed to set bond [bond0]"));
    }
}

TEST(NetBond, FailingNetworkScriptStillGetsBothCallsAndTheFiles)
{
    const ApplianceRoot root;
    AddSettings(root, "rc_network.fail.stop=1\nrc_network.fail.start=1\n");
    EXPECT_EQ(Probe(root, {"set bond0 1 0 eth0,eth1"}), "set rc=0\n");
    EXPECT_EQ(Calls(root), "stop\nstart\n");
    EXPECT_EQ(ReadFile(root.host(std::string(kScripts) + "/ifcfg-bond0")), Bond0(kOpts8023ad));
    EXPECT_THAT(root.messages(), ::testing::HasSubstr("Failed to run [/etc/rc.network start]"));
}

TEST(NetBond, UnchangedRecordRunsNothing)
{
    const struct {
        const char *name;
        sim::Bond bond;
        const char *command;
    } cases[] = {
        {"the bond as it is", sim::Bond::k8023ad, "same bond0"},
        {"no bond as there is none", sim::Bond::kNone, "same bond0"},
        {"dissolving a bond without ports", sim::Bond::kNone, "set bond0 0 0 -"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ApplianceRoot root(Bonded(c.bond));
        const std::string before = Scripts(root);
        const std::string command = c.command;
        EXPECT_EQ(Probe(root, {command}), command.substr(0, command.find(' ')) + " rc=0\n");
        EXPECT_EQ(Scripts(root), before);
        EXPECT_EQ(Calls(root), "(none)");
    }
}

// Names reach file names (and once reached command lines): anything but 1
// to 15 characters of [A-Za-z0-9._-], and records that cannot be built, are
// refused before networking stops or a file changes.
TEST(NetBond, BadRecordsAreRefusedBeforeAnythingRuns)
{
    const char *const commands[] = {
        "set bond0;reboot 2 0 eth0,eth1",
        "set ../../tmp/x 2 0 eth0,eth1",
        "set bond0 2 0 eth0,eth1;id",
        "set bond0 2 0 eth0,$(id)",
        "set bond0 2 0 eth0,../../x",
        "set bond0 2 0 eth0,eth1/x",
        "set bond0 2 0 eth0,abcdefghijklmnop",  // 16 characters: no room for the end of the name
        "set abcdefghijklmnop 2 0 eth0,eth1",
        "set bond0 2 0 eth0,eth0",
        "set bond0 2 0 eth0,bond0",
        "set bond0 2 0 eth0",  // one port is no bond
        "set bond0 4 0 eth0,eth1",
        "set bond0 -1 0 eth0,eth1",
        "set bond0 2 0 e0,e1,e2,e3,e4,e5,e6,e7,e8",
        "set bond0 0 0 eth0,,eth1",
    };
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        const ApplianceRoot root(Bonded(sim::Bond::kAlb));
        const std::string before = Scripts(root);
        EXPECT_EQ(Probe(root, {command}), "set rc=-1 err=0x0D00\n");
        EXPECT_EQ(Scripts(root), before);
        EXPECT_EQ(Calls(root), "(none)");
        EXPECT_FALSE(fs::exists(root.host("/tmp/x")));
    }
    const ApplianceRoot root;
    fs::create_directories(root.host("/sys/class/net/bond0/bonding"));
    WriteFile(root.host("/sys/class/net/bond0/bonding/slaves"), "eth0 $(id)\n");
    WriteFile(root.host("/sys/class/net/bond0/bonding/mode"), "balance-alb 6\n");
    // A port name the driver reports is checked as well before it names a file.
    EXPECT_EQ(Probe(root, {"set bond0 0 0 -"}), "set rc=-1 err=0x0D00\n");
    EXPECT_EQ(Calls(root), "(none)");
}

// What the bonding driver reports, read back into a record.
TEST(NetBond, ReadsTheDriversState)
{
    const struct {
        const char *name;
        const char *slaves;   // the driver's slaves file, or null for none
        const char *mode;     // its mode file, or null for none
        const char *report;   // its report, or null for none
        const char *expected;
    } cases[] = {
        {"no bond", nullptr, nullptr, nullptr, "get rc=0 mode=0 nopartner=0 slaves=\nphy rc=-1 err=0x0900 \n"},
        {"no ports", "", "balance-alb 6\n", nullptr, "get rc=0 mode=0 nopartner=0 slaves=\nphy rc=-1 err=0x0A00 \n"},
        {"blank ports line", " \n", "balance-alb 6\n", nullptr,
         "get rc=0 mode=0 nopartner=0 slaves=\nphy rc=0 \n"},
        {"ports out of order", "eth1 eth0\n", "active-backup 1\n", nullptr,
         "get rc=0 mode=3 nopartner=0 slaves=eth0,eth1\nphy rc=2 eth1,eth0\n"},
        {"no mode file", "eth0 eth1\n", nullptr, nullptr,
         "get rc=-1 err=0x0900 mode=0 nopartner=0 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"empty mode file", "eth0 eth1\n", "", nullptr,
         "get rc=-1 err=0x0A00 mode=0 nopartner=0 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"802.3ad without a partner", "eth0 eth1\n", "802.3ad 4\n",
         "802.3ad info\n\tPartner Mac Address: 00:00:00:00:00:00\n",
         "get rc=0 mode=1 nopartner=1 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"802.3ad with a partner", "eth0 eth1\n", "802.3ad 4\n",
         "Actor Key: 9\n\tPartner Mac Address: \t00:11:22:33:44:55\n\tPartner Mac Address: 00:00:00:00:00:00\n",
         "get rc=0 mode=1 nopartner=0 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"802.3ad with an empty partner", "eth0 eth1\n", "802.3ad 4\n", "\tPartner Mac Address: \n",
         "get rc=0 mode=1 nopartner=1 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"802.3ad partner without a newline", "eth0 eth1\n", "802.3ad 4\n",
         "\tPartner Mac Address: 00:11:22:33:44:55",
         "get rc=0 mode=1 nopartner=0 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"802.3ad without a partner line", "eth0 eth1\n", "802.3ad 4\n", "802.3ad info\n",
         "get rc=0 mode=1 nopartner=1 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
        {"802.3ad without a report", "eth0 eth1\n", "802.3ad 4\n", nullptr,
         "get rc=0 mode=1 nopartner=1 slaves=eth0,eth1\nphy rc=2 eth0,eth1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ApplianceRoot root;
        const std::string dir = root.host("/sys/class/net/bond0/bonding/");
        if (c.slaves != nullptr || c.mode != nullptr) fs::create_directories(dir);
        if (c.slaves != nullptr) WriteFile(dir + "slaves", c.slaves);
        if (c.mode != nullptr) WriteFile(dir + "mode", c.mode);
        if (c.report != nullptr) {
            fs::create_directories(root.host("/.vemosim/bonding"));
            WriteFile(root.host("/.vemosim/bonding/bond0"), c.report);
        }
        EXPECT_EQ(Probe(root, {"get bond0", "phy bond0"}), c.expected);
        EXPECT_EQ(root.messages(), "");
    }
}

TEST(NetBond, UnsupportedModeReadsAsNoneWithALogLine)
{
    const ApplianceRoot root;
    const std::string dir = root.host("/sys/class/net/bond0/bonding/");
    fs::create_directories(dir);
    WriteFile(dir + "slaves", "eth0 eth1\n");
    WriteFile(dir + "mode", "balance-rr 0\n");
    EXPECT_EQ(Probe(root, {"get bond0"}), "get rc=0 mode=0 nopartner=0 slaves=eth0,eth1\n");
    EXPECT_THAT(root.messages(),
                ::testing::MatchesRegex("user\\.err net_probe: net_link_aggr_get:[0-9]+ "
                                        "Non-supported bonding mode \\[balance-rr 0\\]\n"));
}

// The record's port list, without any appliance.
TEST(NetBondRecord, PortsStaySortedUniqueAndAtMostEight)
{
    VEMONETLINKAGGR a{};
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, "eth1"), 0);
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, "eth0"), 0);
    ASSERT_EQ(a.slaveCount, 2);
    EXPECT_STREQ(a.szSlaves[0], "eth0");
    EXPECT_STREQ(a.szSlaves[1], "eth1");
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, "eth1"), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_SLAVE_EXISTS));
    // Kept to 15 characters, and found again by those.
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, "abcdefghijklmnopq"), 0);
    EXPECT_STREQ(a.szSlaves[0], "abcdefghijklmno");
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, "abcdefghijklmnoX"), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_SLAVE_EXISTS));
    for (const char *name : {"eth7", "eth6", "eth5", "eth4", "eth3"}) EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, name), 0);
    ASSERT_EQ(a.slaveCount, 8);
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, "eth2"), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_SLAVE_FULL));
    const char *const sorted[] = {"abcdefghijklmno", "eth0", "eth1", "eth3", "eth4", "eth5", "eth6", "eth7"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(a.szSlaves[i], sorted[i]) << i;
    SLIBErrSetCode(0);
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(&a, ""), -1);
    EXPECT_EQ(VEMONetLinkAggrOptSlaveAdd(nullptr, "eth0"), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_BAD_PARAMETER));
}

// The interface classes against a real network with a bond over both ports.
TEST(NetInterfaceClasses, BondMastersAndPortsAreLeftOutByClass)
{
    const ApplianceRoot root(Bonded(sim::Bond::k8023ad));
    EXPECT_EQ(Probe(root, {"info 1 8", "info 2 8", "info 3 8", "info -7 8", "info 3 1", "info 3 0", "info 0 8",
                           "info 4 8", "info 3 -1"},
                    true),
              "info rc=2 eth0:Slink2 eth1:Slink2\n"
              "info rc=1 bond0:Mlink2\n"
              "info rc=3 bond0:Mlink2 eth0:Slink2 eth1:Slink2\n"
              "info rc=3 bond0:Mlink2 eth0:Slink2 eth1:Slink2\n"
              "info rc=1 eth0:Slink2\n"
              "info rc=0\n"
              "info rc=-1 err=0x0D00\n"
              "info rc=-1 err=0x0D00\n"
              "info rc=-1 err=0x0D00\n");
}

}  // namespace
