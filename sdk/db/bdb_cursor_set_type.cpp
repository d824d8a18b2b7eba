// Choosing what the next cursor read returns.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbCursorSetType(PVEMOBDB pBdb, int type)
{
    if (pBdb == nullptr || type < VEMO_BDB_CURSOR_SET || type > VEMO_BDB_CURSOR_PREV) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    pBdb->cursorType = type;
    return 0;
}
