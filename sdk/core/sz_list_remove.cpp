// Removing an item returns only its item word to the free bytes: the string
// stays where it is (and readable) until a growth compacts the block.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

extern "C" const char *SzSLIBSzListRemove(PSLIBSZLIST pList, int idx)
{
    if (pList == nullptr || idx < 0 || static_cast<uint32_t>(idx) >= pList->nItem) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    uint32_t *items = slib::sz::Items(pList);
    const uint32_t off = items[idx];
    const uint32_t n = pList->nItem;
    std::memmove(items + idx, items + idx + 1, (n - static_cast<uint32_t>(idx) - 1) * sizeof *items);
    pList->nItem = n - 1;
    pList->cbFree += 4;
    return slib::sz::StrAt(pList, off);
}
