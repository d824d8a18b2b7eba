// Appliance roots: a throwaway directory laid out as the appliance's "/".
#pragma once

#include <string>

namespace sim {

struct CreateOptions {
    std::string fixtures;  // folder of fixture files copied into the root
};

// Makes a fresh root at path (which must not exist or be empty) from the
// fixture tree. Returns an empty string or an error message.
std::string CreateRoot(const std::string &path, const CreateOptions &options);

// The fixture tree shipped with the sources (compiled in by the build).
std::string DefaultFixtures();

}  // namespace sim
