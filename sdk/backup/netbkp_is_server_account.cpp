// The accounts that have a backup server password.
#include "backup_internal.h"
#include "slib/backup.h"

extern "C" int VEMONetBkpIsServerAccount(const char *szName)
{
    if (szName == nullptr) return 0;
    for (const char *szAccount : {"root", "admin", "rsync"}) {
        if (slib_backup::SameAccount(szName, szAccount)) return 1;
    }
    return 0;
}
