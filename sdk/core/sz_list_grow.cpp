// Making room in a list: new blocks, growth by doubling with compaction, and
// the placement of strings below the string top.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

namespace slib::sz {

PSLIBSZLIST NewList(uint64_t cb)
{
    void *block = cb <= kMaxBlock ? std::calloc(cb, 1) : nullptr;
    if (block == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *l = static_cast<PSLIBSZLIST>(block);
    l->cbTotal = static_cast<uint32_t>(cb);
    l->nItem = 0;
    l->cbFree = static_cast<uint32_t>(cb - SLIB_SZLIST_HEADER_SIZE);
    l->sortMode = SLIB_SZLIST_SORT_NONE;
    l->offStrTop = static_cast<uint32_t>(cb);
    l->offEmpty = static_cast<uint32_t>(cb - 1);
    return l;
}

uint32_t StoreString(PSLIBSZLIST l, const char *sz, size_t len)
{
    const uint32_t top = l->offStrTop - static_cast<uint32_t>(len) - 1 - EmptyStringExtra(l, len);
    char *dst = Base(l) + top;
    std::memcpy(dst, sz, len);
    dst[len] = '\0';
    l->offStrTop = top;
    return top;
}

bool Reserve(PSLIBSZLIST *pp, uint64_t needed, bool firstStringEmpty, RetiredBlock *retired)
{
    PSLIBSZLIST l = *pp;
    const uint32_t extraNow = (firstStringEmpty && l->offStrTop == l->cbTotal) ? 1 : 0;
    if (l->cbFree >= needed + extraNow) {
        return true;
    }

    const uint32_t n = l->nItem;
    const uint32_t *items = Items(l);
    uint64_t size = 2ull * l->cbTotal;
    // Compaction never needs more than the bytes in use now plus the one an
    // empty string moved to the front of the strings may cost; when one
    // doubling holds that, it is the answer without measuring the strings.
    const uint64_t bound = uint64_t{l->cbTotal} - l->cbFree + 1 + needed + (firstStringEmpty ? 1 : 0);
    if (size < bound) {
        // Size of the compacted content: items, live strings, and the byte
        // an empty first string costs.
        uint64_t live = 0;
        bool anyLive = false;
        for (uint32_t i = 0; i < n; ++i) {
            if (IsHole(l, items[i])) {
                continue;
            }
            const size_t len = std::strlen(StrAt(l, items[i]));
            if (!anyLive && len == 0) {
                ++live;
            }
            anyLive = true;
            live += len + 1;
        }
        const uint64_t want =
            SLIB_SZLIST_HEADER_SIZE + 4ull * n + live + needed + (firstStringEmpty && !anyLive ? 1 : 0);
        // Doubling until the content fits is what growing one step at a time
        // would end with; one allocation copies the strings once.
        while (size < want && size <= kMaxBlock) {
            size *= 2;
        }
    }
    PSLIBSZLIST grown = NewList(size);  // refuses sizes beyond the 32-bit words
    if (grown == nullptr) {
        return false;
    }
    grown->nItem = n;
    grown->sortMode = l->sortMode;
    uint32_t *dst = Items(grown);
    for (uint32_t i = 0; i < n; ++i) {
        if (IsHole(l, items[i])) {
            dst[i] = grown->offEmpty;
        } else {
            const char *s = StrAt(l, items[i]);
            dst[i] = StoreString(grown, s, std::strlen(s));
        }
    }
    grown->cbFree = grown->offStrTop - SLIB_SZLIST_HEADER_SIZE - 4 * n;
    retired->reset(l);
    *pp = grown;
    return true;
}

}  // namespace slib::sz
