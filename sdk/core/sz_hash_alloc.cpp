// A new empty hash: 31 slots and a string area of at least 512 bytes.
#include "slib_module.h"
#include "szlist_internal.h"

extern "C" PSLIBSZHASH SLIBSzHashAlloc(int cbSize)
{
    const uint64_t cbArea = cbSize > SLIB_SZ_MIN_BLOCK ? static_cast<uint64_t>(cbSize) : SLIB_SZ_MIN_BLOCK;
    return slib::sz::NewHash(SLIB_SZHASH_INITIAL_SLOTS, cbArea);
}
