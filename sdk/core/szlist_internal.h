// What the string list and string hash modules share: reaching strings
// through the offset words, the list's ordering and growth, and the hash's
// key function, slot walk and rebuild.
//
// Blocks are plain malloc'd memory (callers free and copy them as such), so
// the helpers work on raw blocks and hand a replaced block back to the
// caller instead of freeing it at once: an argument string may live in the
// very block that is being replaced, and it has to stay readable until it has
// been copied into the new one.
#ifndef SLIB_SZLIST_INTERNAL_H
#define SLIB_SZLIST_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "owner/owner.h"
#include "slib/szlist.h"

namespace slib::sz {

// Every offset word is 32 bits wide, so no block may be larger than this.
constexpr uint64_t kMaxBlock = UINT32_MAX;

// A replaced block, released once the operation no longer reads from it.
using RetiredBlock = owner::UniqueMalloc<void>;

// ---- list -----------------------------------------------------------------

inline char *Base(PSLIBSZLIST l) { return reinterpret_cast<char *>(l); }
inline const char *Base(const SLIBSZLIST *l) { return reinterpret_cast<const char *>(l); }
inline uint32_t *Items(PSLIBSZLIST l) { return SLIBSzListItemWords(l); }
inline const uint32_t *Items(const SLIBSZLIST *l) { return reinterpret_cast<const uint32_t *>(l + 1); }
inline const char *StrAt(const SLIBSZLIST *l, uint32_t off) { return Base(l) + off; }
inline bool IsHole(const SLIBSZLIST *l, uint32_t off) { return off == l->offEmpty; }

// How a sort mode orders the items. Bit 1 wins over bit 0x10, as in sorting.
enum class Order { None, Bytes, NoCase };
inline Order OrderOf(uint32_t mode)
{
    if (mode & SLIB_SZLIST_SORT_CASE) return Order::Bytes;
    if (mode & SLIB_SZLIST_SORT_NOCASE) return Order::NoCase;
    return Order::None;
}

// strcmp, or the case-insensitive UTF-8 comparison. A text the latter cannot
// compare (invalid UTF-8) falls back to byte order, so the result is always
// consistent and an item equals itself.
int Compare(Order order, const char *a, const char *b);

struct SearchResult {
    int index;   // the equal item found, else the insertion point
    bool found;
};
// Binary search over the items in the list's order: low 0, high count-1,
// middle (low+high)/2, stopping at the first equal item met.
SearchResult BinarySearch(const SLIBSZLIST *l, Order order, const char *sz);

// A new empty unsorted list block of cb bytes; null (0x0200 set) when cb does
// not fit the 32-bit words or memory runs out.
PSLIBSZLIST NewList(uint64_t cb);

// Makes cbFree at least `needed`, doubling the block (with compaction) as
// often as it takes. firstStringEmpty tells that the next string stored will
// be "", which costs one more byte when no string is stored yet (see
// StoreString). On growth *pp is the new block and the old one is handed to
// *retired. False (0x0200 set, *pp untouched) when the block cannot grow.
bool Reserve(PSLIBSZLIST *pp, uint64_t needed, bool firstStringEmpty, RetiredBlock *retired);

// Extra byte an empty string costs when stored into l now.
inline uint32_t EmptyStringExtra(const SLIBSZLIST *l, size_t len)
{
    return (len == 0 && l->offStrTop == l->cbTotal) ? 1 : 0;
}

// Copies len bytes of sz and a zero below the string top and returns the
// offset. Does not touch cbFree. The room must have been reserved.
//
// Strings start right at the end of the block, so the first string's zero is
// the always-zero last byte. An empty string stored first would therefore
// get the marker's own offset and turn into a hole; it is put one byte lower.
uint32_t StoreString(PSLIBSZLIST l, const char *sz, size_t len);

// Insertion with growth: the whole of SLIBSzListInsert after its argument
// checks (a sorted list picks its own index). Returns the index or -1.
int InsertString(PSLIBSZLIST *pp, int idx, const char *sz, size_t len);

// ---- hash -----------------------------------------------------------------

inline char *Base(PSLIBSZHASH h) { return reinterpret_cast<char *>(h); }
inline const char *Base(const SLIBSZHASH *h) { return reinterpret_cast<const char *>(h); }
inline const SLIBSZHASH_SLOT *Slots(const SLIBSZHASH *h)
{
    return reinterpret_cast<const SLIBSZHASH_SLOT *>(Base(h) + SLIB_SZHASH_HEADER_SIZE);
}
inline SLIBSZHASH_SLOT *Slots(PSLIBSZHASH h) { return SLIBSzHashSlots(h); }
inline uint32_t AreaStart(uint32_t nSlot) { return SLIB_SZHASH_HEADER_SIZE + 8 * nSlot; }

struct KeySum {
    uint32_t sum;  // the key's words summed; the home slot is sum % nSlot
    size_t len;    // strlen(key), found on the way
};
KeySum HashKey(const char *szKey);

// The walk of a set: the slot holding the key (found), else the first slot
// with a null key met on the walk, else -1.
struct SlotResult {
    int slot;
    bool found;
};
SlotResult FindSlot(const SLIBSZHASH *h, const char *szKey, uint32_t sum);

// The walk of a lookup: the slot holding the key, else -1.
int LookupSlot(const SLIBSZHASH *h, const char *szKey);

// A new empty hash block; null (0x0200 set) when too large or out of memory.
PSLIBSZHASH NewHash(uint32_t nSlot, uint64_t cbArea);

// The room check before storing `need` string bytes; may rebuild the block,
// in which case the old block goes to *retired. False (0x0200 set, *pp
// untouched) when the new block cannot be had.
bool EnsureRoom(PSLIBSZHASH *pp, uint64_t need, RetiredBlock *retired);

// Copies len bytes and a zero at the next free byte; returns the offset.
// Does not touch cbFree.
inline uint32_t StoreHashString(PSLIBSZHASH h, const char *sz, size_t len)
{
    const uint32_t off = h->offNext;
    char *dst = Base(h) + off;
    std::memcpy(dst, sz, len);
    dst[len] = '\0';
    h->offNext = off + static_cast<uint32_t>(len) + 1;
    return off;
}

}  // namespace slib::sz

#endif
