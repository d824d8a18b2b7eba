// Releases the sets VEMOBackupConfGetAll handed out: each record is one
// heap block, strings included, and the array another, so the blocks are
// released the same way whatever the type said.
#include <cstdlib>

#include "slib/backup.h"
#include "slib_module.h"

extern "C" void VEMOBackupConfFreeAll(void **ppConf, int count, int type)
{
    if (type != BACKUP_TYPE_NETBKP && type != BACKUP_TYPE_LOCALBKP) {
        SLIB_LOG("Failed to free backup conf struct due to bad backup type [%d]!", type);
    }
    if (ppConf == nullptr) return;
    for (int i = 0; i < count; ++i) std::free(ppConf[i]);
    std::free(ppConf);
}
