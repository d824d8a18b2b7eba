// Choosing a list's sort mode. Only an unsorted list is sorted; a sorted one
// just takes the new mode value.
#include <algorithm>
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

namespace {

constexpr uint32_t kModeBits = SLIB_SZLIST_SORT_CASE | SLIB_SZLIST_SORT_NOCASE;

}  // namespace

extern "C" int SLIBSzListSortItems(PSLIBSZLIST pList, int mode)
{
    // Other bits would store a mode no operation knows how to keep.
    if (pList == nullptr || (static_cast<uint32_t>(mode) & ~kModeBits) != 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const Order order = OrderOf(static_cast<uint32_t>(mode));
    if (OrderOf(pList->sortMode) == Order::None && order != Order::None) {
        uint32_t *items = Items(pList);
        const uint32_t offEmpty = pList->offEmpty;
        uint32_t *end = std::remove(items, items + pList->nItem, offEmpty);
        const auto kept = static_cast<uint32_t>(end - items);
        pList->cbFree += 4 * (pList->nItem - kept);
        pList->nItem = kept;
        const char *base = Base(pList);
        if (order == Order::Bytes) {
            std::sort(items, end, [base](uint32_t a, uint32_t b) { return std::strcmp(base + a, base + b) < 0; });
        } else {
            // Merge sort: its loops stay in bounds whatever the comparison
            // answers, which std::sort does not promise.
            std::stable_sort(items, end, [base](uint32_t a, uint32_t b) {
                return Compare(Order::NoCase, base + a, base + b) < 0;
            });
        }
    }
    pList->sortMode = static_cast<uint32_t>(mode);
    return 0;
}
