// The small pieces every user-database module needs: a handle, a text
// record, a lookup key.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "owner/owner.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

UniqueDb NewHandle()
{
    // calloc zeroes the handle, so every store pointer starts null until it is opened.
    UniqueDb db(static_cast<PVEMOUSERDB>(std::calloc(1, sizeof(VEMOUSERDB))));
    if (!db) {
        SLIB_LOG("errno=%d/%m, malloc failed", errno);
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
    }
    return db;
}

bool GetText(PVEMOBDB store, const std::string &key, std::string *text)
{
    void *value = nullptr;
    unsigned int cb = 0;
    // The key's NUL is part of the key, as the build functions store it.
    const int rc = VEMOBDbGet(store, key.c_str(), static_cast<unsigned>(key.size() + 1), &value, &cb);
    // The fetched value is freed on both the failure and the success path.
    const owner::UniqueMalloc<void> owned(value);
    if (rc != 0) {
        return false;
    }
    // strnlen caps the copy at cb, so a value without a NUL is not overread; the text ends at its
    // first NUL.
    text->assign(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), cb));
    return true;
}

bool LookupKey(const char *name, std::string *key)
{
    if (!UpperKey(name, VEMO_USER_KEY_BUF, key)) {
        SLIB_LOG("SLIBUnicodeUTF8StrUpper failed, str=%s", name);
        return false;
    }
    return true;
}

}  // namespace slib::user
