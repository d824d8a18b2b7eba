// The valid-user list of an array of names, against the live set. The
// caller holds lock_pw (shared or exclusive): taking it here could turn an
// exclusive hold of the caller's into a shared one.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserGetValidUserList(const char *const *rgszNames, char **pszBuf, unsigned int *pcbBuf)
{
    if (rgszNames == nullptr || pszBuf == nullptr || pcbBuf == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> names;
    for (const char *const *p = rgszNames; *p != nullptr; ++p) {
        names.emplace_back(*p);
    }
    slib::user::UniqueDb db(VEMOUserDBOpen());
    if (!db) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    return slib::user::ValidUserList(names, pszBuf, pcbBuf, nullptr, db.get());
}
