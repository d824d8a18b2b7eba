// The index line of a text file that records the id handed out last: the
// uid index line of "/etc/vemouser.conf", the gid index line that begins
// "/etc/group".
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cache_set.h"
#include "slib_module.h"

namespace slib::cache {

bool IndexLineValue(const char *line, const char *indexName, long *value)
{
    const char *hash = std::strchr(line, '#');
    if (hash == nullptr) return false;
    const size_t cchName = std::strlen(indexName);
    if (std::strncmp(hash, "#$", 2) != 0 || std::strncmp(hash + 2, indexName, cchName) != 0 ||
        hash[2 + cchName] != '$') {
        return false;
    }
    const char *digits = hash + 3 + cchName;
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(digits, &end, 10);
    if (errno == ERANGE || *end != '$') return false;
    *value = n;
    return true;
}

}  // namespace slib::cache
