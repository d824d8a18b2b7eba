// The slot walks. A set takes the slot holding its key, else the first slot
// with a null key met after the home slot; a removed slot at the home slot
// itself is never taken. A lookup walks the same way and stops at the first
// empty slot. Both start at the home slot and wrap once around.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

namespace slib::sz {

namespace {

bool HoldsKey(const SLIBSZHASH *h, const SLIBSZHASH_SLOT &s, const char *szKey)
{
    return s.offKey != 0 && std::strcmp(Base(h) + s.offKey, szKey) == 0;
}

}  // namespace

SlotResult FindSlot(const SLIBSZHASH *h, const char *szKey, uint32_t sum)
{
    const SLIBSZHASH_SLOT *slots = Slots(h);
    const uint32_t n = h->nSlot;
    const uint32_t home = sum % n;
    if (slots[home].offKey == 0 && slots[home].offValue == 0) {
        return {static_cast<int>(home), false};
    }
    if (HoldsKey(h, slots[home], szKey)) {
        return {static_cast<int>(home), true};
    }
    int remembered = -1;
    for (uint32_t i = home + 1 == n ? 0 : home + 1; i != home; i = i + 1 == n ? 0 : i + 1) {
        const SLIBSZHASH_SLOT &s = slots[i];
        if (s.offKey == 0) {
            if (remembered < 0) remembered = static_cast<int>(i);
            if (s.offValue == 0) break;
        } else if (std::strcmp(Base(h) + s.offKey, szKey) == 0) {
            return {static_cast<int>(i), true};
        }
    }
    return {remembered, false};
}

int LookupSlot(const SLIBSZHASH *h, const char *szKey)
{
    const SLIBSZHASH_SLOT *slots = Slots(h);
    const uint32_t n = h->nSlot;
    const uint32_t home = HashKey(szKey).sum % n;
    uint32_t i = home;
    do {
        const SLIBSZHASH_SLOT &s = slots[i];
        if (s.offKey == 0) {
            if (s.offValue == 0) return -1;
        } else if (std::strcmp(Base(h) + s.offKey, szKey) == 0) {
            return static_cast<int>(i);
        }
        i = i + 1 == n ? 0 : i + 1;
    } while (i != home);
    return -1;
}

}  // namespace slib::sz
