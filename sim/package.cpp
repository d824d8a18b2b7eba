/*
 * Writes update packages for a model and names their files. PackageFileName and PackageNames walk
 * the rows of the model's factory flash geometry and map each partition to its image file through
 * FileOf. CreatePackage checks the options, then writes a VERSION settings file and one file per
 * requested image, with the contents made by ImageBytes.
 */
#include "package.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "flash.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// The partitions whose image file has a name of its own.
constexpr std::pair<const char *, const char *> kFileOfPartition[] = {
    {"RedBoot", "RedBoot.msys"},
    {"rd.gz", "rd.bin"},
};

// A partition missing from kFileOfPartition keeps its own name as its file name, while "RedBoot"
// becomes "RedBoot.msys".
std::string FileOf(const std::string &partition)
{
    for (const auto &[name, file] : kFileOfPartition) {
        if (partition == name) return file;
    }
    return partition;
}

}  // namespace

std::string PackageFileName(Model model, const std::string &name)
{
    const vemosim::flash::Geometry &g = FlashGeometry(model);
    for (int i = 0; i < g.count; ++i) {
        const std::string partition = g.rows[i].name;
        // Either the partition name or its file name is accepted, and the answer is always the
        // file name; an empty result means no geometry row matched.
        if (name == partition || name == FileOf(partition)) return FileOf(partition);
    }
    return "";
}

std::string PackageNames(Model model)
{
    const vemosim::flash::Geometry &g = FlashGeometry(model);
    std::string partitions;
    std::string files;
    for (int i = 0; i < g.count; ++i) {
        // The first entry gets no leading ", " so both lists read "a, b, c".
        const char *sep = i == 0 ? "" : ", ";
        partitions += sep + std::string(g.rows[i].name);
        files += sep + FileOf(g.rows[i].name);
    }
    return "partitions " + partitions + "; image files " + files;
}

// Repeats "<name> build <n> @0x<offset>" lines, each tagged with its own start offset, then cuts
// to exactly size. For example, "rd.bin" at build 5 starts with a 27-byte line, so the second line
// carries @0x0000001b.
std::string ImageBytes(const std::string &name, int buildNumber, uint64_t size)
{
    std::string out;
    out.reserve(size);
    char offset[32];
    while (out.size() < size) {
        std::snprintf(offset, sizeof offset, " @0x%08llx\n", static_cast<unsigned long long>(out.size()));
        out += name + " build " + std::to_string(buildNumber) + offset;
    }
    out.resize(size);
    return out;
}

std::string CreatePackage(const std::string &dir, const PackageOptions &options)
{
    if (options.unique.empty()) return "a package needs a model identifier";
    // Either character would break the quoted unique="..." line of VERSION.
    if (options.unique.find_first_of("\"\n") != std::string::npos) {
        return "a model identifier may not contain a quote or a newline";
    }
    for (const auto &[name, size] : options.images) {
        // Each image must land as a plain file directly in dir and must not replace VERSION.
        if (name.empty() || name == "VERSION" || name.find('/') != std::string::npos || name == "." ||
            name == "..") {
            return "not an image name: '" + name + "'";
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return "cannot create " + dir + ": " + ec.message();
    const auto write = [](const fs::path &path, const std::string &text) -> std::string {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        return out ? std::string() : "cannot write " + path.string();
    };
    std::string error =
        write(fs::path(dir) / "VERSION",
              "unique=\"" + options.unique + "\"\nmajorversion=\"" + std::to_string(options.majorVersion) +
                  "\"\nminorversion=\"1\"\nbuildphase=\"0\"\nbuildnumber=\"" + std::to_string(options.buildNumber) +
                  "\"\nextractsize=\"" + std::to_string(options.extractSizeKib) + "\"\n");
    for (const auto &[name, size] : options.images) {
        // The first failed write stops the loop and is returned.
        if (!error.empty()) break;
        error = write(fs::path(dir) / name, ImageBytes(name, options.buildNumber, size));
    }
    return error;
}

}  // namespace sim
