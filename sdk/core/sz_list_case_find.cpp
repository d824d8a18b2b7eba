// Case-insensitive search. A list kept in byte order is refused: equal
// strings under this comparison need not be neighbours there.
#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" int SLIBSzListCaseFind(const SLIBSZLIST *pList, const char *sz)
{
    if (pList == nullptr || sz == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    switch (OrderOf(pList->sortMode)) {
    case Order::Bytes:
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    case Order::NoCase: {
        const SearchResult r = BinarySearch(pList, Order::NoCase, sz);
        return r.found ? r.index : -1;
    }
    case Order::None:
        break;
    }
    const uint32_t *items = Items(pList);
    for (uint32_t i = 0; i < pList->nItem; ++i) {
        if (!IsHole(pList, items[i]) && Compare(Order::NoCase, StrAt(pList, items[i]), sz) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
