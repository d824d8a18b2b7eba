// A small, tolerant reader of the appliance's settings files: one key="value"
// entry a line, read the way the appliance's own tools read them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvfw {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Reads every entry of the file, in file order. False (errno set) when the
// file cannot be read.
bool ReadKeyValueFile(const char *path, KeyValues &out);

// The value of the first entry named `key`, or null.
const std::string *FindKey(const KeyValues &entries, std::string_view key);

}  // namespace qvfw
