// A string list back from its record. The record comes from a file other
// processes write, so it is checked to be a list block whose every offset
// stays inside it before it is handed out as a list: the list operations
// trust those words.
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

bool IsListBlock(const SLIBSZLIST *l, unsigned int cb)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(l);
    if (cb <= SLIB_SZLIST_HEADER_SIZE || l->cbTotal != cb || l->offEmpty != cb - 1 || bytes[cb - 1] != 0) {
        return false;
    }
    const uint64_t itemsEnd = SLIB_SZLIST_HEADER_SIZE + 4ull * l->nItem;
    // Free bytes beyond the gap between the items and the strings would let
    // the next insertion write over the strings.
    if (l->offStrTop < itemsEnd || l->offStrTop > cb || l->cbFree > l->offStrTop - itemsEnd) {
        return false;
    }
    // Every string is terminated: at worst by the block's last byte.
    const auto *items = reinterpret_cast<const uint32_t *>(l + 1);
    for (uint32_t i = 0; i < l->nItem; ++i) {
        if (items[i] != l->offEmpty && (items[i] < l->offStrTop || items[i] >= cb)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" PSLIBSZLIST VEMOListDBUnpack(const void *pRecord, unsigned int cbSize)
{
    if (pRecord == nullptr || cbSize == 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // Copied first: the record may sit at any alignment, the list's words
    // are read in place.
    owner::UniqueMalloc<SLIBSZLIST> list(static_cast<PSLIBSZLIST>(std::malloc(cbSize)));
    if (!list) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memcpy(list.get(), pRecord, cbSize);
    if (!IsListBlock(list.get(), cbSize)) {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return nullptr;
    }
    return list.release();
}
