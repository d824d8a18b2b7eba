// The highest id an id index holds, for a text file whose index line is
// missing or out of range.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache_set.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::cache {

bool LastIndexId(PVEMOBDB index, int32_t *id)
{
    if (VEMOBDbCursorSetType(index, VEMO_BDB_CURSOR_LAST) != 0) {
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return false;
    }
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *value = nullptr;
    unsigned int cbValue = 0;
    const int rc = VEMOBDbCursorGet(index, 1, &key, &cbKey, &value, &cbValue);
    const owner::UniqueMalloc<void> ownKey(key);
    const owner::UniqueMalloc<void> ownValue(value);
    if (rc != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return false;
    }
    // The key is the id's text and its NUL.
    const std::string text(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
    *id = static_cast<int32_t>(std::atoi(text.c_str()));
    return true;
}

}  // namespace slib::cache
