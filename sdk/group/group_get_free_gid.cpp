// A group id for a new group: the first free one after the id handed out
// last, within the range of the groups users create, wrapping round once.
#include "cache_set.h"
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupGetFreeGid(PVEMOGROUPDB pDb)
{
    if (pDb == nullptr || pDb->pGRPGID == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return static_cast<int>(slib::cache::FreeIndexId(pDb->pGRPGID, SZK_GROUP_DB_CURRENT_GID,
                                                     CBK_GROUP_DB_CURRENT_GID, VEMO_GROUP_GID_FIRST,
                                                     VEMO_GROUP_GID_LAST, SLIB_ERR_NO_FREE_GID));
}
