// A user id for a new account: the first free one after the id handed out
// last, within the range of the accounts users create, wrapping round once.
#include "cache_set.h"
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserGetFreeUid(PVEMOUSERDB pDb)
{
    if (pDb == nullptr || pDb->pPWDUID == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The range keeps 1024 although an account of that id can never be
    // deleted: admin holds it on every appliance, so the probe steps over it.
    return static_cast<int>(slib::cache::FreeIndexId(pDb->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID,
                                                     VEMO_USER_UID_FIRST, VEMO_USER_UID_LAST,
                                                     SLIB_ERR_NO_FREE_UID));
}
