// Shared by the string list and string hash tests: owning holders for the
// blocks and readers of their words.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "slib/szlist.h"

namespace sztest {

// Owns a list block; pp() is what the operations that may move it take.
class List {
public:
    // Allocates a fresh list block of the asked size. The destructor frees whatever block p_ holds
    // at that point, so a block moved by a call through pp() is the one that gets freed.
    explicit List(int cbSize = 0) : p_(PslSLIBSzListAlloc(cbSize)) {}
    // Takes ownership of a block made elsewhere, such as one from MakeList. The unnamed bool only
    // tells this overload apart from the sizing one.
    explicit List(PSLIBSZLIST adopt, bool) : p_(adopt) {}
    ~List() { SLIBSzListFree(p_); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;

    PSLIBSZLIST get() const { return p_; }
    // Operations that may move the block write its new address through this pointer. A pointer
    // taken from get() before such a call may no longer be the live block.
    PSLIBSZLIST *pp() { return &p_; }
    PSLIBSZLIST operator->() const { return p_; }

private:
    PSLIBSZLIST p_;
};

class Hash {
public:
    explicit Hash(int cbSize = 0) : p_(SLIBSzHashAlloc(cbSize)) {}
    ~Hash() { SLIBSzHashFree(p_); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;

    PSLIBSZHASH get() const { return p_; }
    PSLIBSZHASH *pp() { return &p_; }
    PSLIBSZHASH operator->() const { return p_; }

private:
    PSLIBSZHASH p_;
};

inline const unsigned char *Bytes(const void *block) { return static_cast<const unsigned char *>(block); }

// Reads the raw 32-bit word of item i, with no bounds check. The const_cast only lets a const list
// reach SLIBSzListItemWords.
inline uint32_t ItemWord(const SLIBSZLIST *l, int i)
{
    return SLIBSzListItemWords(const_cast<PSLIBSZLIST>(l))[i];
}
// An item word equal to offEmpty marks a hole. offEmpty is the offset of the block's last byte,
// which is zero.
inline bool IsHole(const SLIBSZLIST *l, int i) { return ItemWord(l, i) == l->offEmpty; }

inline std::vector<std::string> Contents(const SLIBSZLIST *l)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < l->nItem; ++i) {
        out.emplace_back(SLIBSzListGet(l, static_cast<int>(i)));
    }
    return out;
}

inline std::vector<std::string> Strings(std::initializer_list<const char *> items)
{
    return std::vector<std::string>(items.begin(), items.end());
}

// Builds a list item by item; nullptr stands for a hole.
inline PSLIBSZLIST MakeList(const std::vector<const char *> &items, int mode)
{
    // Each non-null item is inserted at its own index i, so a skipped index is left unfilled
    // before the later items. The sort mode is applied only after all inserts.
    PSLIBSZLIST l = PslSLIBSzListAlloc(0);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] != nullptr) SLIBSzListInsert(&l, static_cast<int>(i), items[i]);
    }
    SLIBSzListSortItems(l, mode);
    return l;
}

// The layout rules every list block keeps, whatever was done to it.
inline ::testing::AssertionResult WellFormed(const SLIBSZLIST *l)
{
    const auto *b = Bytes(l);
    // Computed in 64 bits so 4 * nItem cannot wrap. With 3 items the words end 12 bytes past the
    // header, and cbFree must equal offStrTop minus that.
    const uint64_t itemsEnd = SLIB_SZLIST_HEADER_SIZE + 4ull * l->nItem;
    if (l->offEmpty != l->cbTotal - 1) return ::testing::AssertionFailure() << "marker not at the last byte";
    if (b[l->offEmpty] != 0) return ::testing::AssertionFailure() << "last byte not zero";
    if (l->offStrTop < itemsEnd || l->offStrTop > l->cbTotal)
        return ::testing::AssertionFailure() << "string top " << l->offStrTop << " overlaps items";
    if (l->cbFree != l->offStrTop - itemsEnd)
        return ::testing::AssertionFailure() << "free " << l->cbFree << " != gap " << l->offStrTop - itemsEnd;
    for (uint32_t i = 0; i < l->nItem; ++i) {
        const uint32_t off = ItemWord(l, static_cast<int>(i));
        if (off == l->offEmpty) continue;
        if (off < l->offStrTop || off >= l->cbTotal)
            return ::testing::AssertionFailure() << "item " << i << " outside the strings";
        // The search stops at cbTotal, so every string must end inside the block.
        if (std::memchr(b + off, 0, l->cbTotal - off) == nullptr)
            return ::testing::AssertionFailure() << "item " << i << " unterminated";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace sztest
