// A private, unsorted copy of a caller's name list.
#include <cstring>

#include "autoblock_internal.h"
#include "slib_module.h"

namespace slib_autoblock {

UniqueList CopyUnsorted(const SLIBSZLIST *list)
{
    // The list is one self-contained block: a copy of its bytes is a list.
    UniqueList copy(PslSLIBSzListAlloc(static_cast<int>(list->cbTotal)));
    if (!copy || copy->cbTotal < list->cbTotal) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(copy.get(), list, list->cbTotal);
    // Unsorted: the case-insensitive search is refused on a byte-sorted list.
    copy->sortMode = SLIB_SZLIST_SORT_NONE;
    return copy;
}

}  // namespace slib_autoblock
