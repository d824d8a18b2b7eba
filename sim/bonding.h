// The bonding driver of a virtual appliance, which this machine's kernel
// lacks: a bond is the folder "/sys/class/net/<bond>/bonding/" of the root
// with the driver's files "slaves" (the ports, one line, separated by
// blanks; empty without ports) and "mode" ("<name> <number>", e.g.
// "balance-alb 6"), and the driver's report "/.vemosim/bonding/<bond>",
// which the preloaded library shows as "/proc/net/bonding/<bond>". The
// preloaded library also gives the bond and its ports their MASTER and SLAVE
// flags. docs/appliance.md describes them.
#pragma once

#include <string>

namespace sim {

// Where the stand-in "/etc/rc.network" records its calls, inside the root.
inline constexpr char kRcNetworkCallsPath[] = "/.vemosim/rc.network.calls";
// The MTU of every Ethernet link at each call ("<action> <interface> <mtu>").
inline constexpr char kRcNetworkMtuPath[] = "/.vemosim/rc.network.mtu";

// Takes every bond down. root is the root's path from outside, or "" inside
// the appliance.
void RemoveBonds(const std::string &root);

// Sets the bonds up from the interface files of
// "/etc/sysconfig/network-scripts", as networking does when it starts: a
// file "ifcfg-<bond>" with BONDING_OPTS is a bond of the mode its "mode="
// option names (a number or the driver's name; 0 without one), and the
// files with SLAVE=yes and MASTER=<bond> are its ports, in the order of
// their names; files whose name has a dot after "ifcfg-" (".saved" copies,
// temporary files) are no interfaces. partnerMac is the 802.3ad link
// partner the reports name (null: all zero; "none": no partner line).
// False when a file cannot be written.
bool BuildBonds(const std::string &root, const char *partnerMac);

}  // namespace sim
