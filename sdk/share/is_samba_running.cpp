// Whether file sharing is switched on, as the system settings say.
#include <strings.h>

#include "slib/file.h"
#include "slib/share.h"
#include "slib_module.h"

extern "C" int VEMOIsSambaRunning(void)
{
    // A setting that cannot be read under its lock counts as not running.
    if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_SHARED, 10) < 0) {
        return 0;
    }
    char szValue[20] = {};
    SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "runsamba", szValue, sizeof szValue, 0);
    SLIBFileUnlock(SLIB_LOCK_VEMOINFO);
    return strcasecmp(szValue, "yes") == 0 ? 1 : 0;
}
