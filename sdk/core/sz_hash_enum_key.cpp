// The keys in slot order, onto a list. The list is grown once for all of
// them up front, so the keys go in whole or not at all.
#include <cstring>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

extern "C" int SLIBSzHashEnumKey(const SLIBSZHASH *pHash, PSLIBSZLIST *ppList)
{
    if (pHash == nullptr || (ppList != nullptr && *ppList == nullptr)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const SLIBSZHASH_SLOT *slots = Slots(pHash);
    if (ppList == nullptr) {
        int count = 0;
        for (uint32_t i = 0; i < pHash->nSlot; ++i) {
            if (slots[i].offKey != 0) ++count;
        }
        return count;
    }
    uint64_t needed = 0;
    int firstLen = -1;
    for (uint32_t i = 0; i < pHash->nSlot; ++i) {
        if (slots[i].offKey != 0) {
            const size_t len = std::strlen(Base(pHash) + slots[i].offKey);
            if (firstLen < 0) firstLen = len == 0 ? 0 : 1;
            needed += len + 1 + 4;
        }
    }
    RetiredBlock retired;
    if (needed != 0 && !Reserve(ppList, needed, firstLen == 0, &retired)) {
        return -1;
    }
    retired.reset();
    int count = 0;
    for (uint32_t i = 0; i < pHash->nSlot; ++i) {
        if (slots[i].offKey == 0) {
            continue;
        }
        const char *key = Base(pHash) + slots[i].offKey;
        if (InsertString(ppList, static_cast<int>((*ppList)->nItem), key, std::strlen(key)) < 0) {
            return -1;  // not reached: the room is there
        }
        ++count;
    }
    return count;
}
