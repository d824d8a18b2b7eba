// The highest id an id index holds, for a text file whose index line is
// missing or out of range, and the key form of an id.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache_set.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::cache {

std::string IndexIdKey(long id)
{
    char buf[32];
    const int cch = std::snprintf(buf, sizeof buf, "%06ld", id);
    return std::string(buf, static_cast<size_t>(cch));
}

bool LastIndexId(PVEMOBDB index, int32_t *id, bool *pEmpty)
{
    if (pEmpty != nullptr) *pEmpty = false;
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
        if (pEmpty != nullptr) *pEmpty = SLIBErrGet() == SLIB_ERR_DB_END;
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return false;
    }
    // The key is the id's text and its NUL.
    const std::string text(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
    *id = static_cast<int32_t>(std::atoi(text.c_str()));
    return true;
}

}  // namespace slib::cache
