// The next group of a walk over the name store, of the kinds asked for.
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBGetByCursor(PVEMOGROUPDB pDb, PVEMOGROUP *ppGroup, int kindMask, int includeSystem)
{
    if (pDb == nullptr || pDb->pGRPName == nullptr || ppGroup == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::bdb::CursorBuffers b;
    for (;;) {
        if (VEMOBDbCursorGet(pDb->pGRPName, 1, &b.key, &b.cbKey, &b.value, &b.cbValue) != 0) {
            if (SLIBErrGet() != SLIB_ERR_DB_END) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_GROUP);
            return -1;
        }
        const std::string line(static_cast<const char *>(b.value),
                               strnlen(static_cast<const char *>(b.value), b.cbValue));
        if (VEMOGroupDBUnpack(line.c_str(), ppGroup) != 0) {
            SLIB_LOG("VEMOGroupDBUnpack failed. vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
        const VEMOGROUP *group = *ppGroup;
        if ((group->type & kindMask) == 0) continue;
        // System groups stay out unless asked for; "users" is every user's.
        if (includeSystem == 0 && group->type == VEMO_GROUP_TYPE_LOCAL && group->gid != -1 &&
            group->gid <= VEMO_GROUP_SYSTEM_GID_MAX && std::strcmp(group->szName, SZ_GROUP_USERS) != 0) {
            continue;
        }
        return 0;
    }
}
