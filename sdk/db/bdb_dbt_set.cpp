// Filling a descriptor the B-tree library reads a key or a value from.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbDbtSet(DBT *pDbt, const void *pData, size_t cb)
{
    if (pDbt == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The library's descriptors are not const-correct; it never writes
    // through a key or value it is given.
    pDbt->data = const_cast<void *>(pData);
    pDbt->size = cb;
    return 0;
}
