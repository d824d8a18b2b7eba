// A network of the appliance's own, so that what a program changes there
// (an interface's MTU, its address) never reaches this machine's network.
#pragma once

#include <optional>
#include <string>

#include "owner/owner.h"

namespace sim {

// Moves the calling process into a new network namespace holding the
// loopback interface (up), an "eth0" (up, with the given MTU or the
// kernel's default) and an "eth1" (up, the kernel's default MTU). Returns
// an empty string or what failed.
//
// "eth0" and "eth1" are each one end of a virtual Ethernet pair: this
// machine's kernel may lack the dummy interface type, and a pair works
// everywhere. The other ends are parked in a second namespace of their own,
// which lives as long as the descriptor peerNamespace (close it when the
// appliance is done); the appliance sees only "lo", "eth0" and "eth1".
std::string EnterPrivateNetwork(std::optional<int> eth0Mtu, owner::UniqueFd &peerNamespace);

}  // namespace sim
