// Records which version of each text file the stores were built from; the
// account writers call it last, so their own writes never look like a
// change behind the cache's back.
#include <sys/stat.h>

#include <cerrno>

#include "bdb_internal.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

int SyncVersionsSet(PVEMOUSERDB pDb, const TextFileStats &files)
{
    const struct {
        PVEMOBDB store;
        const struct stat &file;
    } syncs[] = {
        {pDb->pPWDName, files.passwd},    {pDb->pPWDUID, files.passwd}, {pDb->pPWDShadow, files.shadow},
        {pDb->pPWDVemoser, files.misc}, {pDb->pPWDSMB, files.smb},
    };
    for (const auto &s : syncs) {
        if (slib::bdb::SyncVersionSet(s.store, s.file) != 0) {
            SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    return 0;
}

}  // namespace slib::user

extern "C" int VEMOUserDbConfSyncTimeSet(PVEMOUSERDB pDb)
{
    if (!slib::user::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::user::TextFileStats files;
    const struct {
        const char *path;
        struct stat *st;
    } stats[] = {
        {SZF_PASSWD, &files.passwd},
        {SZF_SHADOW, &files.shadow},
        {SZF_VEMOUSER_CONF, &files.misc},
        {SZF_SMBPASSWD, &files.smb},
    };
    for (const auto &s : stats) {
        if (stat(s.path, s.st) != 0) {
            SLIB_LOG("stat [%s] failed!! errno=%d/%m", s.path, errno);
            SLIB_ERR_SET(SLIB_ERR_STAT);
            return -1;
        }
    }
    return slib::user::SyncVersionsSet(pDb, files);
}
