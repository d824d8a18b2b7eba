// Grow-only buffers of the record and account code: a buffer never shrinks,
// so a caller that reuses one across a walk allocates only a few times.
#include <cerrno>
#include <cstdlib>

#include "slib_module.h"

extern "C" int VEMOCheckAndRealloc(void **ppData, unsigned int *pcbAlloc, unsigned int cbNeed)
{
    if (ppData == nullptr || pcbAlloc == nullptr || cbNeed == 0 ||
        (*ppData != nullptr && *pcbAlloc == 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*ppData == nullptr) {
        *ppData = std::calloc(cbNeed, 1);
        if (*ppData == nullptr) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            SLIB_LOG("NULL == *ppData, NULL == malloc(%d). errno=%d/%m", (int)cbNeed, errno);
            return -1;
        }
        *pcbAlloc = cbNeed;
        return 0;
    }
    if (cbNeed > *pcbAlloc) {
        const unsigned int cbOld = *pcbAlloc;
        *ppData = SLIBReallocOrFree(*ppData, cbNeed);
        if (*ppData == nullptr) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            SLIB_LOG("NULL != *ppData, cbNeed=[%d] > *pcbAlloc=[%d]. errno=%d/%m", (int)cbNeed, (int)cbOld,
                     errno);
            return -1;
        }
        *pcbAlloc = cbNeed;
    }
    return 0;
}
