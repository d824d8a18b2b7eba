// Replacing an item's string. A string that fits in the old one's bytes is
// written over them; a longer one goes below the string top. A sorted list
// then moves the item to its place: the others are still in order, so one
// search and two moves of the item array stand in for a full re-sort.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" int SLIBSzListSet(PSLIBSZLIST *ppList, int idx, const char *sz)
{
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr || idx < 0 ||
        static_cast<uint32_t>(idx) >= (*ppList)->nItem) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PSLIBSZLIST l = *ppList;
    const size_t len = std::strlen(sz);
    uint32_t off = Items(l)[idx];
    RetiredBlock retired;  // sz may live in the block being replaced
    // A hole owns no bytes: the marker is shared by every hole, and writing
    // over it would leave the item a hole rather than a string.
    if (!IsHole(l, off) && len <= std::strlen(StrAt(l, off))) {
        std::memmove(Base(l) + off, sz, len + 1);  // sz may overlap the old string
    } else {
        if (!Reserve(ppList, len + 1, len == 0, &retired)) {
            return -1;
        }
        l = *ppList;
        const uint32_t extra = EmptyStringExtra(l, len);
        off = StoreString(l, sz, len);
        Items(l)[idx] = off;
        l->cbFree -= static_cast<uint32_t>(len) + 1 + extra;
    }

    const Order order = OrderOf(l->sortMode);
    if (order == Order::None) {
        return idx;
    }
    // From here on compare the stored copy: sz may have been overwritten.
    const char *stored = StrAt(l, off);
    uint32_t *items = Items(l);
    const uint32_t n = l->nItem;
    std::memmove(items + idx, items + idx + 1, (n - static_cast<uint32_t>(idx) - 1) * sizeof *items);
    l->nItem = n - 1;
    const uint32_t pos = static_cast<uint32_t>(BinarySearch(l, order, stored).index);
    std::memmove(items + pos + 1, items + pos, (n - 1 - pos) * sizeof *items);
    items[pos] = off;
    l->nItem = n;
    return BinarySearch(l, order, stored).index;
}
