// Room for a new or longer string in a hash: more slots when fewer than a
// quarter are free of live keys, a larger string area when the free bytes do
// not exceed the need, and in either case a rebuild that drops removed
// entries and dead string bytes.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

namespace slib::sz {

PSLIBSZHASH NewHash(uint32_t nSlot, uint64_t cbArea)
{
    const uint64_t cb = uint64_t{AreaStart(0)} + 8ull * nSlot + cbArea;
    void *block = cb <= kMaxBlock ? std::calloc(cb, 1) : nullptr;
    if (block == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *h = static_cast<PSLIBSZHASH>(block);
    h->cbArea = static_cast<uint32_t>(cbArea);
    h->cbFree = static_cast<uint32_t>(cbArea);
    h->nSlot = nSlot;
    h->nItem = 0;
    h->offNext = AreaStart(nSlot);
    return h;
}

bool EnsureRoom(PSLIBSZHASH *pp, uint64_t need, RetiredBlock *retired)
{
    PSLIBSZHASH h = *pp;
    // Single precision, as the appliance's writers decide it: where the
    // rebuild happens decides the slot order of everything written later.
    const bool shortSlots = static_cast<float>(h->nSlot - h->nItem) / static_cast<float>(h->nSlot) < 0.25f;
    if (h->cbFree > need && !shortSlots) {
        return true;
    }
    if (need > kMaxBlock) {  // cannot fit any block; also keeps the sums below in range
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    const uint64_t nSlot = shortSlots ? 4ull * h->nSlot - 5 : h->nSlot;
    uint64_t cbArea = h->cbArea;
    if (h->cbFree <= need) {
        const uint64_t average =
            h->nItem != 0 ? static_cast<uint64_t>(static_cast<float>(h->cbArea) / static_cast<float>(h->nItem))
                          : need;
        cbArea += (uint64_t{h->nSlot} - h->nItem) * average + need;
    }
    if (nSlot > kMaxBlock / 8 || cbArea > kMaxBlock) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    PSLIBSZHASH grown = NewHash(static_cast<uint32_t>(nSlot), cbArea);
    if (grown == nullptr) {
        return false;
    }
    // Old slot order; the new block has no removed slots and every key is
    // new to it, so each entry takes the first empty slot from its home.
    const SLIBSZHASH_SLOT *from = Slots(h);
    SLIBSZHASH_SLOT *to = Slots(grown);
    const uint32_t n = grown->nSlot;
    for (uint32_t i = 0; i < h->nSlot; ++i) {
        if (from[i].offKey == 0) {
            continue;
        }
        const char *key = Base(h) + from[i].offKey;
        const char *value = Base(h) + from[i].offValue;
        const KeySum ks = HashKey(key);
        const size_t vlen = std::strlen(value);
        uint32_t j = ks.sum % n;
        while (to[j].offKey != 0 || to[j].offValue != 0) {
            j = j + 1 == n ? 0 : j + 1;
        }
        to[j].offKey = StoreHashString(grown, key, ks.len);
        to[j].offValue = StoreHashString(grown, value, vlen);
        grown->nItem++;
        grown->cbFree -= static_cast<uint32_t>(ks.len + vlen + 2);
    }
    retired->reset(h);
    *pp = grown;
    return true;
}

}  // namespace slib::sz
