// Deleting every record under a key.
#include <cerrno>

#include "bdb_internal.h"
#include "slib_module.h"

// A marker's record is removed the same way.
extern "C" int VEMOBDbDelete(PVEMOBDB pBdb, const void *pKey, unsigned int cbKey)
{
    if (pBdb == nullptr || pBdb->pDb == nullptr || pKey == nullptr || cbKey == 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    DB *db = pBdb->pDb;
    DBT key;
    VEMOBDbDbtSet(&key, pKey, cbKey);
    // Cleared so that the errno read after a failing del belongs to this call.
    errno = 0;
    const int rc = db->del(db, &key, 0);
    if (rc == 0) {
        return 0;
    }
    // 1 means no record is under the key: reported as not found, without a log line.
    if (rc == 1) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return -1;
    }
    // Kept before the log call, which may change errno.
    const int err = errno;
    SLIB_LOG("errno=%d/%m, db->del failed.", err);
    SLIB_ERR_SET(slib::bdb::WriteErrorCode(err, SLIB_ERR_DB_DELETE));
    return -1;
}
