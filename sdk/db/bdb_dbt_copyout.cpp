// Copying what the B-tree library returned before its next call reuses the
// memory it points into.
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbDbtCopyout(const DBT *pDbt, void **ppBuf, unsigned int *pcbBuf)
{
    if (pDbt == nullptr || ppBuf == nullptr || pcbBuf == nullptr || pDbt->size > UINT32_MAX ||
        (pDbt->size > 0 && pDbt->data == nullptr)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const auto cb = static_cast<unsigned int>(pDbt->size);
    if (cb == 0) {
        *pcbBuf = 0;
        return 0;
    }
    // The length doubles as the buffer's size on the next call, and an empty
    // record sets it to 0 while the buffer stays: such a buffer's real size
    // is unknown, so it is given up and allocated afresh.
    if (*ppBuf != nullptr && *pcbBuf == 0) {
        std::free(*ppBuf);
        *ppBuf = nullptr;
    }
    if (VEMOCheckAndRealloc(ppBuf, pcbBuf, cb) != 0) {
        return -1;
    }
    std::memcpy(*ppBuf, pDbt->data, cb);
    *pcbBuf = cb;
    return 0;
}
