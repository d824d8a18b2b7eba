// The virtual appliance's runner: executes a program (or a piece of test
// code) with an appliance root as its "/", in private mount, PID, time and
// (on request) network namespaces, with everything it sends to the system log captured into the
// root's /var/log/messages.
//
// Only the root directory is changed on this machine: every mount is made
// inside the private mount namespace and vanishes with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct RunOptions {
    // What the program sees as the time since boot, in seconds, for the
    // whole run: sysinfo (through the preloaded library) and /proc/uptime
    // report exactly this; the boot clock starts there and runs on.
    std::optional<long> uptimeSeconds;
    // Extra environment for the program ("NAME=value").
    std::vector<std::string> environment;
    // A network of the appliance's own: loopback and an "eth0", nothing of
    // this machine's. Off, the appliance shares this machine's network.
    bool privateNetwork = false;
};

// Runs argv[0] (a path inside the root, or a name looked up on the root's
// PATH) and returns its exit status; a program killed by signal N gives
// 128 + N. Returns -1 with a message on stderr when the sandbox could not be
// set up.
int RunProgram(const std::string &root, const std::vector<std::string> &argv, const RunOptions &options = {});

// Forks; the child enters the sandbox and returns fn() as its exit status.
// For tests of library code that uses the appliance's fixed paths.
int RunFunction(const std::string &root, const std::function<int()> &fn, const RunOptions &options = {});

// Where the captured system log of a root is kept, one message a line:
// "<facility>.<level> <tag>: <message>".
std::string MessagesPath(const std::string &root);

}  // namespace sim
