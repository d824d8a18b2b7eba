// Sets a key of the system settings file under its exclusive lock, in the
// quoted form the appliance's tools read.
#include "slib/file.h"
#include "slib_module.h"

extern "C" int VEMOINFOSetKeyValue(const char *szKey, const char *szValue)
{
    if (szKey == nullptr || szValue == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Without the lock nothing is written, and nothing is released either:
    // an unlock here would drop a hold of this process's caller.
    if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 5) < 0) {
        return -1;
    }
    const int rcSet = SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, szKey, szValue, "%s=\"%s\"\n");
    const int rcUnlock = SLIBFileUnlock(SLIB_LOCK_VEMOINFO);
    return rcSet < 0 || rcUnlock < 0 ? -1 : 0;
}
