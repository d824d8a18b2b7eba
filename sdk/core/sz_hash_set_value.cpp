// Setting a key. A value no longer than the current one is written over it;
// anything else goes to the next free bytes after the room check, which may
// rebuild the block and so move the key to another slot.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" int SLIBSzHashSetValue(PSLIBSZHASH *ppHash, const char *szKey, const char *szValue)
{
    // Callers treat -1 here as "not stored" without reading the error code.
    if (ppHash == nullptr || *ppHash == nullptr || szKey == nullptr || szValue == nullptr) {
        return -1;
    }
    const KeySum ks = HashKey(szKey);
    const size_t vlen = std::strlen(szValue);
    SlotResult at = FindSlot(*ppHash, szKey, ks.sum);
    RetiredBlock retired;  // key and value may live in the block being replaced

    if (at.found) {
        PSLIBSZHASH h = *ppHash;
        char *old = Base(h) + Slots(h)[at.slot].offValue;
        if (vlen <= std::strlen(old)) {
            std::memmove(old, szValue, vlen + 1);  // the value may overlap the old one
            return at.slot;
        }
        if (!EnsureRoom(ppHash, vlen + 1, &retired)) {
            return -1;
        }
        h = *ppHash;
        if (retired) {
            at = FindSlot(h, szKey, ks.sum);
        }
        Slots(h)[at.slot].offValue = StoreHashString(h, szValue, vlen);
        h->cbFree -= static_cast<uint32_t>(vlen + 1);
        return at.slot;
    }

    if (!EnsureRoom(ppHash, ks.len + vlen + 2, &retired)) {
        return -1;
    }
    PSLIBSZHASH h = *ppHash;
    if (retired) {
        at = FindSlot(h, szKey, ks.sum);
    }
    if (at.slot < 0) {
        // Not reachable while the room check keeps a quarter of the slots
        // free of live keys, but a block read from elsewhere may not.
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    SLIBSZHASH_SLOT &slot = Slots(h)[at.slot];
    slot.offKey = StoreHashString(h, szKey, ks.len);
    slot.offValue = StoreHashString(h, szValue, vlen);
    h->nItem++;
    h->cbFree -= static_cast<uint32_t>(ks.len + vlen + 2);
    return at.slot;
}
