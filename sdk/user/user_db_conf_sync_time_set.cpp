// Records which version of each text file the stores were built from; the
// account writers call it last, so their own writes never look like a
// change behind the cache's back.
#include <sys/stat.h>

#include <cerrno>

#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserDbConfSyncTimeSet(PVEMOUSERDB pDb)
{
    if (!slib::user::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const struct {
        const char *file;
        PVEMOBDB store;
    } syncs[] = {
        {SZF_PASSWD, pDb->pPWDName},       {SZF_PASSWD, pDb->pPWDUID},
        {SZF_SHADOW, pDb->pPWDShadow},     {SZF_VEMOUSER_CONF, pDb->pPWDVemoser},
        {SZF_SMBPASSWD, pDb->pPWDSMB},
    };
    for (const auto &s : syncs) {
        struct stat st{};
        if (stat(s.file, &st) != 0) {
            SLIB_LOG("stat [%s] failed!! errno=%d/%m", s.file, errno);
            SLIB_ERR_SET(SLIB_ERR_STAT);
            return -1;
        }
        if (VEMOBDbConfSyncTimeSet(s.store, st.st_mtime) != 0) {
            SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    return 0;
}
