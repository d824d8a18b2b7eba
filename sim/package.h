// Update packages as the updater finds them unpacked in its working
// directory: a VERSION file that describes the firmware, and one image file
// per flash partition to be written. The `appliance package` command is a
// thin layer over CreatePackage.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "root_layout.h"

namespace sim {

struct PackageOptions {
    std::string unique;                // model identifier the package is made for
    int buildNumber = 0;
    int majorVersion = 2;
    uint64_t extractSizeKib = 102400;  // space the unpacked package needs on the system partition
    // Image files: name (as the flash partition it is for) and size in bytes.
    std::vector<std::pair<std::string, uint64_t>> images;
};

// Writes VERSION and the images into dir (created if missing; files already
// there are replaced). Returns an empty string or an error message.
std::string CreatePackage(const std::string &dir, const PackageOptions &options);

// The content of an image file: text lines that name the image, the build
// and the offset of each line ("zImage build 1201 @0x00000040\n"), cut at
// size. Every line is different, so a misplaced or repeated piece of an
// image shows; its first bytes tell which image and build it is.
std::string ImageBytes(const std::string &name, int buildNumber, uint64_t size);

// The package's image file for name in model's flash layout: a partition
// name gives the file it is written from ("RedBoot" -> "RedBoot.msys",
// "rd.gz" -> "rd.bin", the others under their own name), a file name gives
// itself. Empty when name is neither (names as written: "rd.GZ" is neither).
std::string PackageFileName(Model model, const std::string &name);

// The names PackageFileName knows for model, for messages: "partitions
// RedBoot, zImage, ...; image files RedBoot.msys, zImage, ...".
std::string PackageNames(Model model);

}  // namespace sim
