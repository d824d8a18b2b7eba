// Reading an item: a hole reads as the empty string at the marker byte.
#include "slib_module.h"
#include "szlist_internal.h"

extern "C" const char *SLIBSzListGet(const SLIBSZLIST *pList, int idx)
{
    if (pList == nullptr || idx < 0 || static_cast<uint32_t>(idx) >= pList->nItem) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return slib::sz::StrAt(pList, slib::sz::Items(pList)[idx]);
}
