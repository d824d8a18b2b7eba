// Removal leaves the value offset in the slot: a slot with a value but no
// key is a removed slot, which keeps later keys of the same walk reachable.
#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" const char *SzSLIBSzHashRemoveKey(PSLIBSZHASH pHash, const char *szKey)
{
    if (pHash == nullptr || szKey == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const int slot = LookupSlot(pHash, szKey);
    if (slot < 0) {
        return nullptr;
    }
    SLIBSZHASH_SLOT &s = Slots(pHash)[slot];
    s.offKey = 0;
    pHash->nItem--;
    return Base(pHash) + s.offValue;
}
