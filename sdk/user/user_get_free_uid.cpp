// A user id for a new account: the first free one after the id handed out
// last, within the range of the accounts users create, wrapping round once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "owner/owner.h"
#include "slib_module.h"
#include "user_internal.h"

namespace {

// The id after the one handed out last, or after the highest indexed id
// when none was handed out yet; -1 with the code.
long StartId(PVEMOBDB uids)
{
    void *value = nullptr;
    unsigned int cbValue = 0;
    const int rc = VEMOBDbGet(uids, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &value, &cbValue);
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
    if (VEMOBDbCursorSetType(uids, VEMO_BDB_CURSOR_LAST) != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *name = nullptr;
    unsigned int cbName = 0;
    const int got = VEMOBDbCursorGet(uids, 1, &key, &cbKey, &name, &cbName);
    const owner::UniqueMalloc<void> ownKey(key);
    const owner::UniqueMalloc<void> ownName(name);
    if (got != 0) {
        // No account at all: the start of the range will do.
        if (SLIBErrGet() == SLIB_ERR_DB_END) return VEMO_USER_UID_FIRST;
        SLIB_ERR_SET(SLIB_ERR_DB_READ);
        return -1;
    }
    const std::string text(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
    return std::atol(text.c_str()) + 1;
}

}  // namespace

extern "C" int VEMOUserGetFreeUid(PVEMOUSERDB pDb)
{
    if (pDb == nullptr || pDb->pPWDUID == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    long start = StartId(pDb->pPWDUID);
    if (start < 0) {
        return -1;
    }
    // The range keeps 1024 although an account of that id can never be
    // deleted: admin holds it on every appliance, so the probe steps over it.
    if (start <= VEMO_USER_UID_FIRST || start > VEMO_USER_UID_LAST) {
        start = VEMO_USER_UID_FIRST;
    }
    long uid = start;
    do {
        const std::string key = slib::user::UidKey(uid);
        void *value = nullptr;
        unsigned int cbValue = 0;
        const int rc = VEMOBDbGet(pDb->pPWDUID, key.c_str(), static_cast<unsigned>(key.size() + 1), &value, &cbValue);
        std::free(value);
        if (rc != 0) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) return static_cast<int>(uid);
            return -1;
        }
        uid = uid == VEMO_USER_UID_LAST ? VEMO_USER_UID_FIRST : uid + 1;
    } while (uid != start);
    SLIB_ERR_SET(SLIB_ERR_NO_FREE_UID);
    return -1;
}
