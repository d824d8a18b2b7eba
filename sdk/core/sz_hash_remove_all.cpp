// Forgetting every key. Live slots become removed slots (their value offset
// stays), so the slot walks behave as after removing each key one by one.
#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" int SLIBSzHashRemoveAll(PSLIBSZHASH pHash)
{
    if (pHash == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    SLIBSZHASH_SLOT *slots = Slots(pHash);
    for (uint32_t i = 0; i < pHash->nSlot; ++i) {
        slots[i].offKey = 0;
    }
    pHash->nItem = 0;
    pHash->cbFree = pHash->cbArea;
    pHash->offNext = AreaStart(pHash->nSlot);
    return 0;
}
