// An account by user id: the first name the uid index holds for it.
#include <cstring>

#include "owner/owner.h"
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserGetByUid(int uid, PVEMOUSER *ppUser)
{
    if (ppUser == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string uidKey = slib::user::UidKey(uid);
    return slib::user::WithUserDb([&](PVEMOUSERDB db) {
        void *value = nullptr;
        unsigned int cb = 0;
        const int rc = VEMOBDbGet(db->pPWDUID, uidKey.c_str(), static_cast<unsigned>(uidKey.size() + 1), &value, &cb);
        const owner::UniqueMalloc<void> owned(value);
        if (rc != 0) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
            return -1;
        }
        const std::string key(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), cb));
        return VEMOUserDBGet(db, key.c_str(), ppUser);
    });
}
