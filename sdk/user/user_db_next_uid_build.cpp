// The id handed out last ("#CURRENT_UID"): the uid index line of
// "/etc/vemouser.conf" when it holds a plausible id, else the highest id
// the uid index holds.
#include <cerrno>
#include <cstdint>

#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

int UserDBNextUidBuild(PVEMOUSERDB db)
{
    LineFile file(SZF_VEMOUSER_CONF);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_VEMOUSER_CONF, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    bool found = false;
    long index = 0;
    while (!found && file.Next()) {
        found = slib::cache::IndexLineValue(file.line(), SZ_USER_UID_INDEX, &index);
    }
    if (!found && file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    int32_t current = 0;
    if (found && index >= VEMO_USER_UID_FIRST && index <= VEMO_USER_UID_LAST) {
        current = static_cast<int32_t>(index);
    } else if (!slib::cache::LastIndexId(db->pPWDUID, &current)) {
        return -1;
    }
    if (VEMOBDbSet(db->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &current, sizeof current) != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace slib::user
