// The domain users that the shares' write lists name. They are read from the
// share database, which this library does not carry yet: until it does, the
// question has no source and is refused rather than answered with nothing.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserPushDomainUserUsed(PSLIBSZLIST *ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    SLIB_LOG("share database not available: the domain users of the shares cannot be listed");
    SLIB_ERR_SET(SLIB_ERR_NO_SOURCE);
    return -1;
}
