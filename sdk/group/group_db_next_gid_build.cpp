// The id handed out last ("#CURRENT_GID"): the gid index line that begins
// "/etc/group" when it holds an id of the users' range, else the highest id
// the gid index holds.
#include <cerrno>
#include <cstdint>

#include "group_internal.h"
#include "slib_module.h"

namespace slib::group {

int GroupDBNextGidBuild(PVEMOGROUPDB db)
{
    slib::user::LineFile file(SZF_GROUP);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_GROUP, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    bool found = false;
    long index = 0;
    while (!found && file.Next()) {
        found = slib::cache::IndexLineValue(file.line(), SZ_GROUP_GID_INDEX, &index);
    }
    if (!found && file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    int32_t current = 0;
    if (found && index >= VEMO_GROUP_GID_FIRST && index <= VEMO_GROUP_GID_LAST) {
        current = static_cast<int32_t>(index);
    } else if (!slib::cache::LastIndexId(db->pGRPGID, &current)) {
        return -1;
    }
    if (VEMOBDbSet(db->pGRPGID, SZK_GROUP_DB_CURRENT_GID, CBK_GROUP_DB_CURRENT_GID, &current, sizeof current) != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace slib::group
