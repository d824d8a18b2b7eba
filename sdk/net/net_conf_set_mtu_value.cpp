// Stores an interface's MTU in the system settings; it takes effect when
// networking starts.
#include <cstdio>

#include "net_internal.h"
#include "slib/file.h"
#include "slib/net.h"
#include "slib_module.h"

extern "C" int VEMONetConfSetMTUValue(const char *szMTU, const char *szIfName)
{
    // Twelve bytes hold "<name>_mtu" for names of up to 7 characters: "eth0" needs 4 + 4 + 1 = 9
    // bytes, while an 8-character name needs 13 and is refused.
    char key[12];
    if (!slib::net::IsMTUText(szMTU) || !slib::net::MTUKey(szIfName, key)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The exclusive lock keeps other writers of the settings file out while the key is rewritten;
    // the wait of 5 is passed to ErrSLIBFileLock as given.
    if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to lock vemoinfo(%X)", SLIB_MODULE, __LINE__, SLIBErrGet());
        return -1;
    }
    int result = 0;
    if (SLIBFileSetKeyValue(SZF_VEMOINFO_CONF, key, szMTU, "%s=\"%s\"\n") < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to set MTU value(%X)", SLIB_MODULE, __LINE__, SLIBErrGet());
        result = -1;
    }
    // Unlocking runs even after a failed write, so the lock is released either way; either failure
    // makes the result -1.
    if (SLIBFileUnlock(SLIB_LOCK_VEMOINFO) != 0) {
        syslog(LOG_ERR, "%s (%d) Failed to unlock vemoinfo(%X)", SLIB_MODULE, __LINE__, SLIBErrGet());
        result = -1;
    }
    return result;
}
