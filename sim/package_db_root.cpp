// Installs the package-database stand-ins into a root.
#include <filesystem>
#include <system_error>

#include "package_db_stand_in.h"

namespace sim {

// Copies the program at SIM_PACKAGE_DB_STAND_IN_PATH to every path in kPackageDbStandInPaths under
// root, replacing existing copies; the first failure ends the loop, so the names after it are not
// installed.
std::string InstallPackageDbStandIns(const std::string &root)
{
    namespace fs = std::filesystem;
    for (const char *name : kPackageDbStandInPaths) {
        std::error_code ec;
        // relative_path drops the leading '/': "/bin/su" under root "/r" gives "/r/bin/su"; joined
        // as it stands, it would replace root.
        const fs::path program = fs::path(root) / fs::path(name).relative_path();
        fs::create_directories(program.parent_path(), ec);
        if (!ec) fs::copy_file(SIM_PACKAGE_DB_STAND_IN_PATH, program, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::permissions(program, fs::perms(0755), ec);
        if (ec) return std::string("cannot install ") + program.string() + ": " + ec.message();
    }
    return {};
}

}  // namespace sim
