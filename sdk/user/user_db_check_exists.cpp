// Whether an upper-cased name is an account, and its stored spelling.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserDBCheckExists(PVEMOUSERDB pDb, const char *szKey, int cbKey, char *szName, int cbName)
{
    if (pDb == nullptr || pDb->pPWDName == nullptr || szKey == nullptr || cbKey <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    return slib::user::StoredName(pDb->pPWDName, szKey, cbKey, szName, cbName) ? 1 : 0;
}
