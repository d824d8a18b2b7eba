// Fetching the (first) record under a key.
#include <cerrno>

#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbGet(PVEMOBDB pBdb, const void *pKey, unsigned int cbKey, void **ppValue,
                          unsigned int *pcbValue)
{
    if (pBdb == nullptr || pBdb->pDb == nullptr || pKey == nullptr || cbKey == 0 || ppValue == nullptr ||
        pcbValue == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    DB *db = pBdb->pDb;
    DBT key;
    DBT value{};
    VEMOBDbDbtSet(&key, pKey, cbKey);
    errno = 0;
    const int rc = db->get(db, &key, &value, 0);
    // 1 means no record is under the key; MarkerIntGet and StartId tell this apart by
    // SLIB_ERR_NOT_FOUND.
    if (rc == 1) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return -1;
    }
    // Any other answer is a failure; errno is kept before logging, which may change it.
    if (rc != 0) {
        const int err = errno;
        SLIB_LOG("errno=%d/%m, db->get failed.", err);
        SLIB_ERR_SET(slib::bdb::ReadErrorCode(err));
        return -1;
    }
    // The library reuses this memory on its next call, so the value is copied into the caller's
    // buffer.
    return VEMOBDbDbtCopyout(&value, ppValue, pcbValue);
}
