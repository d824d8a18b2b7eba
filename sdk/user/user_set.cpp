// One account created, updated or renamed: a batch of one.
#include "slib_module.h"
#include "slib/user.h"

extern "C" int VEMOUserSet(const char *szOldName, PVEMOUSER pUser)
{
    if (pUser == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *oldNames[] = {szOldName};
    PVEMOUSER users[] = {pUser};
    return VEMOUserSetMulti(oldNames, users, 1);
}
