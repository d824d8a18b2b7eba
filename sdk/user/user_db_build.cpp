// Filling a new set from the text files. The order matters: the uid index
// must hold the passwd records before the next free id is derived from it.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserDBBuild(PVEMOUSERDB pDb)
{
    if (!slib::user::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (slib::user::UserDBPasswdBuild(pDb) != 0) {
        SLIB_LOG("UserDBPasswdBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (slib::user::UserDBNextUidBuild(pDb) != 0) {
        SLIB_LOG("UserDBNextUidBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (slib::user::UserDBDomainBuild(pDb->pPWDName) != 0) {
        SLIB_LOG("UserDBDomainBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        slib::user::ReportDomainBuildFailure();
    }
    const struct {
        const char *file;
        PVEMOBDB store;
    } lineFiles[] = {
        {SZF_SHADOW, pDb->pPWDShadow},
        {SZF_VEMOUSER_CONF, pDb->pPWDVemoser},
        {SZF_SMBPASSWD, pDb->pPWDSMB},
    };
    for (const auto &f : lineFiles) {
        if (slib::user::UserDBGetLineBuild(f.file, f.store) != 0) {
            SLIB_LOG("UserDBGetLineBuild() failed! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    if (VEMOUserDbConfSyncTimeSet(pDb) != 0) {
        SLIB_LOG("UserDbConfSyncTimeSet() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}
