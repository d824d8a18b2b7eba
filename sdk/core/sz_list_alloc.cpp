// A new empty list.
#include "slib_module.h"
#include "szlist_internal.h"

extern "C" PSLIBSZLIST PslSLIBSzListAlloc(int cbSize)
{
    // Any cbSize at or below the minimum, negatives included, gets the minimum block.
    const uint64_t cb = cbSize > SLIB_SZ_MIN_BLOCK ? static_cast<uint64_t>(cbSize) : SLIB_SZ_MIN_BLOCK;
    // NewList returns null and sets the out-of-memory error for a block over 32 bits.
    return slib::sz::NewList(cb);
}
