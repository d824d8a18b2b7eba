// Exact search. A list kept in case-insensitive order cannot be searched
// exactly by bisection, so it is refused rather than searched wrongly.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" int SLIBSzListFind(const SLIBSZLIST *pList, const char *sz)
{
    if (pList == nullptr || sz == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    switch (OrderOf(pList->sortMode)) {
    case Order::NoCase:
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    case Order::Bytes: {
        const SearchResult r = BinarySearch(pList, Order::Bytes, sz);
        return r.found ? r.index : -1;
    }
    case Order::None:
        break;
    }
    const uint32_t *items = Items(pList);
    for (uint32_t i = 0; i < pList->nItem; ++i) {
        if (!IsHole(pList, items[i]) && std::strcmp(StrAt(pList, items[i]), sz) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
