// An account by name, in any letter case.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserGet(const char *szName, PVEMOUSER *ppUser)
{
    if (szName == nullptr || szName[0] == '\0' || ppUser == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The name is upper-cased into its lookup key before the lock is taken, so a name that cannot
    // be converted fails without opening the store.
    std::string key;
    if (!slib::user::LookupKey(szName, &key)) {
        return -1;
    }
    return slib::user::WithUserDb([&](PVEMOUSERDB db) { return VEMOUserDBGet(db, key.c_str(), ppUser); });
}
