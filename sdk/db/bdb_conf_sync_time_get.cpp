// The stored modification time of a cache's text file, as raw record bytes.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbConfSyncTimeGet(PVEMOBDB pBdb, void **ppValue, unsigned int *pcbValue)
{
    return VEMOBDbGet(pBdb, SZK_VEMO_BDB_SYNC_TIME, CBK_VEMO_BDB_SYNC_TIME, ppValue, pcbValue);
}
