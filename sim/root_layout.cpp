#include "root_layout.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace sim {
namespace {

// Folders every appliance has, whatever the fixtures hold.
constexpr const char *kFolders[] = {
    "etc", "etc.defaults", "tmp", "var/log", "var/run", "usr/vemo/etc", "volume1", "dev", "sys", "bin", "sbin",
    "root", ".sim/newroot",
};

}  // namespace

std::string DefaultFixtures()
{
    return SIM_FIXTURES_DIR;
}

std::string CreateRoot(const std::string &path, const CreateOptions &options)
{
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_empty(path, ec)) {
        return path + " exists and is not empty";
    }
    fs::create_directories(path, ec);
    if (ec) return "cannot create " + path + ": " + ec.message();
    for (const char *folder : kFolders) {
        fs::create_directories(fs::path(path) / folder, ec);
        if (ec) return "cannot create " + (fs::path(path) / folder).string() + ": " + ec.message();
    }
    ::chmod((fs::path(path) / "tmp").c_str(), 01777);
    if (!options.fixtures.empty()) {
        fs::copy(options.fixtures, path, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return "cannot copy fixtures from " + options.fixtures + ": " + ec.message();
    }
    // The console is a plain file here, so what a program writes to it can be read back.
    std::ofstream(fs::path(path) / "dev/console", std::ios::app);
    const std::pair<const char *, const char *> links[] = {
        {"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"}, {"stdout", "/proc/self/fd/1"},
        {"stderr", "/proc/self/fd/2"},
    };
    for (const auto &[name, target] : links) {
        fs::create_symlink(target, fs::path(path) / "dev" / name, ec);
    }
    // The dynamic loader's cache of this machine, so that its programs start inside.
    fs::copy_file("/etc/ld.so.cache", fs::path(path) / "etc/ld.so.cache", fs::copy_options::overwrite_existing, ec);
    return {};
}

}  // namespace sim
