// Helpers of the virtual appliance's own tests: run a shell script inside a
// root and read back what it printed; put the probe program into a root.
#pragma once

#include <filesystem>
#include <string>

#include "appliance_root.h"
#include "sandbox.h"

namespace simtest {

struct Result {
    int status;
    std::string output;  // standard output and standard error
};

inline Result Inside(const testsupport::ApplianceRoot &root, const std::string &script,
                     const sim::RunOptions &options = {})
{
    const int status =
        sim::RunProgram(root.path(), {"/bin/sh", "-c", "(" + script + ") > /tmp/.output 2>&1"}, options);
    return {status, testsupport::ReadFile(root.host("/tmp/.output"))};
}

// The probe (sim/probe.cpp) as /bin/probe of the root.
inline void InstallProbe(const testsupport::ApplianceRoot &root)
{
    std::filesystem::copy_file(PROBE_BIN, root.host("/bin/probe"),
                               std::filesystem::copy_options::overwrite_existing);
}

// Appends lines to the root's settings; a later line of a key wins.
inline void AddSettings(const testsupport::ApplianceRoot &root, const std::string &lines)
{
    const std::string path = sim::SettingsPath(root.path());
    testsupport::WriteFile(path, testsupport::ReadFile(path) + lines);
}

}  // namespace simtest
