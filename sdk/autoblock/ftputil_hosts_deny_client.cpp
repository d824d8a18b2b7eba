// The client field of a host deny line, as the enumeration and the removal
// of denied addresses both read it.
#include <string>

#include "autoblock_internal.h"
#include "slib/str.h"

namespace slib_autoblock {

bool HostsDenyClient(std::string_view line, std::string &client)
{
    std::string trimmed(line);
    // Trimming a text that is its own output cannot fail for want of room.
    if (SLIBStrTrimSpace(trimmed.data(), nullptr) < 0) return false;
    trimmed.resize(std::strlen(trimmed.c_str()));
    if (trimmed.empty() || trimmed[0] == '#') return false;
    const size_t first = trimmed.find(':');
    if (first == std::string::npos) return false;
    const size_t second = trimmed.find(':', first + 1);
    std::string field = trimmed.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (SLIBStrTrimSpace(field.data(), nullptr) < 0) return false;
    field.resize(std::strlen(field.c_str()));
    client = std::move(field);
    return true;
}

}  // namespace slib_autoblock
