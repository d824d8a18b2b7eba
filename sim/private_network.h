// A network of the appliance's own, so that what a program changes there
// (an interface's MTU, its address) never reaches this machine's network.
#pragma once

#include <optional>
#include <string>

#include "owner/owner.h"

namespace sim {

// Moves the calling process into a new network namespace holding the
// loopback interface (up) and an "eth0" (up, with the given MTU or the
// kernel's default). Returns an empty string or what failed.
//
// "eth0" is one end of a virtual Ethernet pair: this machine's kernel may
// lack the dummy interface type, and a pair works everywhere. The other end
// is parked in a second namespace of its own, which lives as long as the
// descriptor peerNamespace (close it when the appliance is done); the
// appliance sees only "lo" and "eth0".
std::string EnterPrivateNetwork(std::optional<int> eth0Mtu, owner::UniqueFd &peerNamespace);

}  // namespace sim
