// An account's stored spelling under its upper-cased key: the name before
// the first ':' of the line a name store keeps (passwd and group lines
// alike).
#include <cstring>

#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

bool StoredName(PVEMOBDB names, const char *szKey, int cbKey, char *szName, int cbName)
{
    // The stored key carries its NUL.
    const std::string key(szKey, static_cast<size_t>(cbKey));
    std::string line;
    if (!GetText(names, key, &line)) {
        return false;
    }
    if (szName != nullptr && cbName > 0) {
        const std::string name = NameOfLine(line.c_str());
        const size_t cch = name.size() < static_cast<size_t>(cbName) ? name.size() : static_cast<size_t>(cbName) - 1;
        std::memcpy(szName, name.data(), cch);
        szName[cch] = '\0';
    }
    return true;
}

}  // namespace slib::user
