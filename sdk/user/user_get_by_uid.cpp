// An account by user id: the first name the uid index holds for it.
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
        std::string key;
        if (!slib::user::GetText(db->pPWDUID, uidKey, &key)) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
            return -1;
        }
        return VEMOUserDBGet(db, key.c_str(), ppUser);
    });
}
