// Lookup. An absent key is an answer, not a failure: no error code.
#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" const char *SzSLIBSzHashGetValue(const SLIBSZHASH *pHash, const char *szKey)
{
    if (pHash == nullptr || szKey == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const int slot = LookupSlot(pHash, szKey);
    return slot < 0 ? nullptr : Base(pHash) + Slots(pHash)[slot].offValue;
}
