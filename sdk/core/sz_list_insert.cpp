// Insertion at an index. Past the end the gap is filled with holes; a sorted
// list ignores the index and keeps its order. The item array moves by one
// memmove, so a sorted insertion costs a binary search and that move.
#include <algorithm>
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

namespace slib::sz {

int InsertString(PSLIBSZLIST *pp, int idx, const char *sz, size_t len)
{
    PSLIBSZLIST l = *pp;
    const Order order = OrderOf(l->sortMode);
    if (order != Order::None) {
        idx = BinarySearch(l, order, sz).index;
    }
    const uint32_t n = l->nItem;
    const uint32_t at = static_cast<uint32_t>(idx);
    const uint64_t needed = len + 1 + (at < n ? 4 : 4 * (uint64_t{at} - n + 1));

    RetiredBlock retired;  // sz may live in the block being replaced
    if (!Reserve(pp, needed, len == 0, &retired)) {
        return -1;
    }
    l = *pp;
    const uint32_t extra = EmptyStringExtra(l, len);
    const uint32_t off = StoreString(l, sz, len);
    uint32_t *items = Items(l);
    if (at < n) {
        std::memmove(items + at + 1, items + at, (n - at) * sizeof *items);
        l->nItem = n + 1;
    } else {
        std::fill(items + n, items + at, l->offEmpty);
        l->nItem = at + 1;
    }
    items[at] = off;
    l->cbFree -= static_cast<uint32_t>(needed) + extra;
    return idx;
}

}  // namespace slib::sz

extern "C" int SLIBSzListInsert(PSLIBSZLIST *ppList, int idx, const char *sz)
{
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr || idx < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return slib::sz::InsertString(ppList, idx, sz, std::strlen(sz));
}
