// A group id for a new group: the first free one after the id handed out
// last, within the range of the groups users create, wrapping round once.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "group_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

// The id after the one handed out last, or after the highest indexed id
// when no id was handed out yet; -1 with the code.
long StartId(PVEMOBDB gids)
{
    void *value = nullptr;
    unsigned int cbValue = 0;
    const int rc = VEMOBDbGet(gids, SZK_GROUP_DB_CURRENT_GID, CBK_GROUP_DB_CURRENT_GID, &value, &cbValue);
    const owner::UniqueMalloc<void> ownValue(value);
    if (rc == 0 && cbValue >= sizeof(int32_t)) {
        int32_t current = 0;
        std::memcpy(&current, value, sizeof current);
        return static_cast<long>(current) + 1;
    }
    if (rc == 0 || SLIBErrGet() != SLIB_ERR_NOT_FOUND) {
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    if (VEMOBDbCursorSetType(gids, VEMO_BDB_CURSOR_LAST) != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *name = nullptr;
    unsigned int cbName = 0;
    const int got = VEMOBDbCursorGet(gids, 1, &key, &cbKey, &name, &cbName);
    const owner::UniqueMalloc<void> ownKey(key);
    const owner::UniqueMalloc<void> ownName(name);
    if (got != 0) {
        // No group at all: any id of the range will do.
        if (SLIBErrGet() == SLIB_ERR_DB_END) return VEMO_GROUP_GID_FIRST;
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    const std::string text(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
    return std::atol(text.c_str()) + 1;
}

}  // namespace

extern "C" int VEMOGroupGetFreeGid(PVEMOGROUPDB pDb)
{
    if (pDb == nullptr || pDb->pGRPGID == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    long start = StartId(pDb->pGRPGID);
    if (start < 0) {
        return -1;
    }
    if (start <= VEMO_GROUP_GID_FIRST || start > VEMO_GROUP_GID_LAST) {
        start = VEMO_GROUP_GID_FIRST;
    }
    long gid = start;
    do {
        const std::string key = slib::group::GidKey(gid);
        void *value = nullptr;
        unsigned int cbValue = 0;
        const int rc = VEMOBDbGet(pDb->pGRPGID, key.c_str(), static_cast<unsigned>(key.size() + 1), &value, &cbValue);
        std::free(value);
        if (rc != 0) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) return static_cast<int>(gid);
            return -1;
        }
        gid = gid == VEMO_GROUP_GID_LAST ? VEMO_GROUP_GID_FIRST : gid + 1;
    } while (gid != start);
    SLIB_ERR_SET(SLIB_ERR_NO_FREE_GID);
    return -1;
}
