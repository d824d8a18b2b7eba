// Removing a share from the store.
#include "share_internal.h"
#include "slib_module.h"

// Removes a share by the key ShareKey derives from its name, NUL included; a name not in the store
// fails with SLIB_ERR_NO_SUCH_SHARE, and other delete errors keep their own code.
extern "C" int VEMOShareDBDelete(PVEMOBDB pDb, const char *szName)
{
    if (pDb == nullptr || szName == nullptr || szName[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string key;
    if (!slib::share::ShareKey(szName, &key)) {
        return -1;
    }
    if (VEMOBDbDelete(pDb, key.c_str(), static_cast<unsigned int>(key.size() + 1)) != 0) {
        if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_SHARE);
        return -1;
    }
    return 0;
}
