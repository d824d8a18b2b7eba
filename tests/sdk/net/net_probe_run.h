// Runs the network probe (tests/sdk/net/probe) inside a virtual appliance.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "sandbox.h"

namespace nettest {

// The probe's lines for the commands, run inside root (with a network of its
// own when asked); or why it failed. With a shell script, the script runs
// first and the probe after it, in the same run ("$PROBE" in the script
// stands for the probe's command line).
inline std::string Probe(const testsupport::ApplianceRoot &root, const std::vector<std::string> &commands,
                         bool network = false, const std::string &script = "")
{
    std::filesystem::copy_file(NET_PROBE, root.host("/bin/net_probe"),
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv = {"/bin/net_probe", "/tmp/net_probe.out"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    if (!script.empty()) {
        std::string line = "/bin/net_probe /tmp/net_probe.out";
        for (const std::string &c : commands) line += " '" + c + "'";
        argv = {"/bin/sh", "-c", script + " && " + line};
    }
    sim::RunOptions options;
    options.privateNetwork = network;
    const int rc = sim::RunProgram(root.path(), argv, options);
    // The sanitizer build's leak check at the probe's exit fails it too.
    if (rc != 0) return "probe exit status " + std::to_string(rc);
    return testsupport::ReadFile(root.host("/tmp/net_probe.out"));
}

}  // namespace nettest
