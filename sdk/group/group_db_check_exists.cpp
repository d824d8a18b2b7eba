// Whether an upper-cased name is a group, and its stored spelling.
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBCheckExists(PVEMOGROUPDB pDb, const char *szKey, int cbKey, char *szName, int cbName)
{
    if (pDb == nullptr || pDb->pGRPName == nullptr || szKey == nullptr || cbKey <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    return slib::user::StoredName(pDb->pGRPName, szKey, cbKey, szName, cbName) ? 1 : 0;
}
