// When the domain entries were last loaded, as raw record bytes.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbDomainExpireTimeGet(PVEMOBDB pBdb, void **ppValue, unsigned int *pcbValue)
{
    return VEMOBDbGet(pBdb, SZK_VEMO_BDB_EXPIRE_TIME, CBK_VEMO_BDB_EXPIRE_TIME, ppValue, pcbValue);
}
