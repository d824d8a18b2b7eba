// Closing a cache file. The library writes its cached pages here, so a
// close that fails may have lost records the caller stored: the failure is
// reported, never swallowed.
#include <cerrno>
#include <cstdlib>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

extern "C" int VEMOBDbClose(PVEMOBDB pBdb)
{
    if (pBdb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const owner::UniqueMalloc<VEMOBDB> handle(pBdb);
    DB *db = handle->pDb;
    if (db == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    handle->pDb = nullptr;
    errno = 0;
    if (db->close(db) == 0) {
        return 0;
    }
    const int err = errno;
    SLIB_LOG("errno=%d/%m, db->close failed.", err);
    SLIB_ERR_SET(slib::bdb::CloseErrorCode(err));
    return -1;
}
