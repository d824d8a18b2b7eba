// The next share of a walk of the store: markers and reserved sections
// (keys beginning with "#") are stepped over.
#include "owner/owner.h"
#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareDBCursorGet(PVEMOBDB pDb, PVEMOSHARE *ppShare)
{
    if (pDb == nullptr || ppShare == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *value = nullptr;
    unsigned int cbValue = 0;
    const int rc = VEMOBDbCursorGet(pDb, 1, &key, &cbKey, &value, &cbValue);
    const owner::UniqueMalloc<void> ownedKey(key);
    const owner::UniqueMalloc<void> ownedValue(value);
    if (rc != 0) {
        return -1;
    }
    return VEMOShareDBUnPack(value, cbValue, ppShare);
}
