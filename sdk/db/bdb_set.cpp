// Storing a record. A marker must exist once even in a file that keeps
// duplicate keys, so its old records go first.
#include <cerrno>

#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbSet(PVEMOBDB pBdb, const void *pKey, unsigned int cbKey, const void *pValue,
                          unsigned int cbValue)
{
    if (pBdb == nullptr || pBdb->pDb == nullptr || pKey == nullptr || cbKey == 0 || pValue == nullptr ||
        cbValue == 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    DB *db = pBdb->pDb;
    DBT key;
    DBT value;
    VEMOBDbDbtSet(&key, pKey, cbKey);
    VEMOBDbDbtSet(&value, pValue, cbValue);

    if (slib::bdb::IsMarker(pKey, cbKey)) {
        // 1 is "nothing under the key": the marker is new.
        errno = 0;
        if (db->del(db, &key, 0) < 0) {
            const int err = errno;
            SLIB_LOG("errno=%d/%m, db->del failed.", err);
            SLIB_ERR_SET(slib::bdb::WriteErrorCode(err, SLIB_ERR_DB_DELETE));
            return -1;
        }
    }
    errno = 0;
    const int rc = db->put(db, &key, &value, 0);
    if (rc == 0) {
        return 0;
    }
    const int err = errno;
    if (rc < 0) {
        SLIB_LOG("errno=%d/%m, db->put failed.", err);
    }
    // Without flags put has no other answer than 0 or -1; anything else is
    // still no record stored.
    SLIB_ERR_SET(slib::bdb::WriteErrorCode(err, SLIB_ERR_DB_WRITE));
    return -1;
}
