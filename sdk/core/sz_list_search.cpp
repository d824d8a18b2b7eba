// The ordering of sorted lists and the binary search that insertion, the
// searches and the re-sort after a replacement all share.
#include <cstring>

#include "slib/unicode.h"
#include "slib_module.h"
#include "szlist_internal.h"

namespace slib::sz {

int Compare(Order order, const char *a, const char *b)
{
    if (order == Order::NoCase) {
        const int r = SLIBUnicodeUTF8StrCaseCmp(a, b);
        if (r != -2) {
            return r;
        }
        // -2 is a failure, not an order: taken as "less" it would make a
        // text sort before itself, and no search could ever find it.
    }
    return std::strcmp(a, b);
}

SearchResult BinarySearch(const SLIBSZLIST *l, Order order, const char *sz)
{
    const uint32_t *items = Items(l);
    int low = 0;
    int high = static_cast<int>(l->nItem) - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        const int c = Compare(order, sz, StrAt(l, items[mid]));
        if (c == 0) {
            return {mid, true};
        }
        if (c < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    return {low, false};
}

}  // namespace slib::sz
