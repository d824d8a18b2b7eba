// Closing the store writes its pages: the close is reported.
#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareDBClose(PVEMOBDB pDb)
{
    if (pDb == nullptr) {
        return 0;
    }
    return VEMOBDbClose(pDb);
}
