// Whether a share is in the store, by its upper-cased name.
#include <string>

#include "owner/owner.h"
#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareDBCheckExists(PVEMOBDB pDb, const char *szKey, int cbKey)
{
    if (pDb == nullptr || szKey == nullptr || cbKey <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Stored with its NUL.
    const std::string key(szKey, static_cast<size_t>(cbKey));
    void *value = nullptr;
    unsigned int cb = 0;
    const int rc = VEMOBDbGet(pDb, key.c_str(), static_cast<unsigned int>(key.size() + 1), &value, &cb);
    const owner::UniqueMalloc<void> owned(value);
    if (rc == 0) {
        return 1;
    }
    if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) {
        SLIB_ERR_SET(SLIB_ERR_NO_SUCH_SHARE);
        return 0;
    }
    return -1;
}
