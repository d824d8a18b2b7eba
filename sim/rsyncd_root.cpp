// Installs the rsync daemon script's stand-in into a root.
#include <filesystem>
#include <system_error>

#include "rsyncd_stand_in.h"

namespace sim {

std::string InstallRsyncdStandIn(const std::string &root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The script path is absolute, so relative_path drops its leading slash; otherwise operator/
    // would discard root and aim at this machine's own path.
    const fs::path script = fs::path(root) / fs::path(kRsyncdScriptPath).relative_path();
    fs::create_directories(script.parent_path(), ec);
    // Each step runs only while ec is clear, so the message below reports the first failure.
    if (!ec) fs::copy_file(SIM_RSYNCD_STAND_IN_PATH, script, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(script, fs::perms(0755), ec);
    if (ec) return std::string("cannot install ") + SIM_RSYNCD_STAND_IN_PATH + ": " + ec.message();
    return {};
}

}  // namespace sim
