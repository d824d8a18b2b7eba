// Union of two lists. Each case first works out the resulting item sequence
// (items kept from the list itself, strings to copy from either list), then
// lays it out with at most one growth. Membership tests use a binary search
// where a list is sorted and a flat hash set where neither is, so the union
// of two long unsorted lists is not a quadratic scan.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

#include "slib_module.h"
#include "szlist_internal.h"

using namespace slib::sz;

namespace {

struct Entry {
    const char *str;  // the string; for a kept item, where it is now
    size_t len;       // strlen(str) for a string to copy
    uint32_t kept;    // 1 + index of an item of the list that stays, else 0
};

// Strings of unsorted lists already in the result, compared with strcmp.
class SeenSet {
public:
    explicit SeenSet(size_t count)
    {
        size_t cap = 16;
        while (cap < 2 * count) cap *= 2;
        slots_.assign(cap, std::string_view());
        used_.assign(cap, false);
    }
    // True when s was not in the set yet.
    bool Insert(std::string_view s)
    {
        const size_t mask = slots_.size() - 1;
        for (size_t i = std::hash<std::string_view>{}(s) & mask;; i = (i + 1) & mask) {
            if (!used_[i]) {
                used_[i] = true;
                slots_[i] = s;
                return true;
            }
            if (slots_[i] == s) return false;
        }
    }

private:
    std::vector<std::string_view> slots_;
    std::vector<bool> used_;
};

std::vector<uint32_t> NonHoles(const SLIBSZLIST *l)
{
    std::vector<uint32_t> idx;
    idx.reserve(l->nItem);
    const uint32_t *items = Items(l);
    for (uint32_t i = 0; i < l->nItem; ++i) {
        if (!IsHole(l, items[i])) idx.push_back(i);
    }
    return idx;
}

const char *ItemStr(const SLIBSZLIST *l, uint32_t i) { return StrAt(l, Items(l)[i]); }

Entry Copied(const SLIBSZLIST *l, uint32_t i)
{
    const char *s = ItemStr(l, i);
    return {s, std::strlen(s), 0};
}

void SortEntries(std::vector<Entry> &seq, Order order)
{
    auto less = [order](const Entry &a, const Entry &b) { return Compare(order, a.str, b.str) < 0; };
    if (order == Order::Bytes) {
        std::sort(seq.begin(), seq.end(), less);
    } else {
        std::stable_sort(seq.begin(), seq.end(), less);  // in bounds whatever the comparison says
    }
}

// Makes the items of *pp the sequence seq. Dropped items give back their
// item word only, like a removal. False (0x0200, list untouched) when the
// list cannot grow.
bool Lay(PSLIBSZLIST *pp, const std::vector<Entry> &seq)
{
    std::vector<uint32_t> out;
    try {
        out.resize(seq.size());
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    const int64_t n = (*pp)->nItem;
    const auto m = static_cast<int64_t>(seq.size());
    int64_t newBytes = 0;
    const Entry *firstNew = nullptr;
    for (const Entry &e : seq) {
        if (!e.kept) {
            newBytes += static_cast<int64_t>(e.len) + 1;
            if (firstNew == nullptr) firstNew = &e;
        }
    }
    const int64_t needed = newBytes + 4 * (m - n);
    const bool firstEmpty = firstNew != nullptr && firstNew->len == 0;
    RetiredBlock retired;  // strings of other may live in the list's old block
    // Below zero the dropped item words leave at least the byte an empty
    // first string may cost.
    if ((needed > 0 || (needed == 0 && firstEmpty)) &&
        !Reserve(pp, static_cast<uint64_t>(needed), firstEmpty, &retired)) {
        return false;
    }
    PSLIBSZLIST l = *pp;
    // Read the kept items before strings may spread over the item words.
    for (size_t k = 0; k < seq.size(); ++k) {
        if (seq[k].kept) out[k] = Items(l)[seq[k].kept - 1];
    }
    for (size_t k = 0; k < seq.size(); ++k) {
        if (!seq[k].kept) out[k] = StoreString(l, seq[k].str, seq[k].len);
    }
    if (!out.empty()) std::memcpy(Items(l), out.data(), out.size() * sizeof(uint32_t));
    l->nItem = static_cast<uint32_t>(m);
    l->cbFree = l->offStrTop - SLIB_SZLIST_HEADER_SIZE - 4 * l->nItem;
    return true;
}

PSLIBSZLIST Or(PSLIBSZLIST *ppList, const SLIBSZLIST *pOther, bool fresh)
{
    const SLIBSZLIST *list = *ppList;
    const Order lo = OrderOf(list->sortMode);
    const Order oo = OrderOf(pOther->sortMode);
    const std::vector<uint32_t> li = NonHoles(list);
    const std::vector<uint32_t> oi = NonHoles(pOther);
    auto fromList = [&](uint32_t i) { return fresh ? Copied(list, i) : Entry{ItemStr(list, i), 0, i + 1}; };

    std::vector<Entry> seq;
    seq.reserve(li.size() + oi.size());
    if (lo == Order::None && oo == Order::None) {
        SeenSet seen(li.size() + oi.size());
        for (uint32_t i : li) {
            seen.Insert(ItemStr(list, i));
            seq.push_back(fromList(i));
        }
        for (uint32_t j : oi) {
            if (seen.Insert(ItemStr(pOther, j))) seq.push_back(Copied(pOther, j));
        }
    } else if (oo == Order::None) {
        // Strings of other the list lacks, each once under the list's
        // comparison: the first of equal ones in other's order wins.
        std::vector<uint32_t> add;
        for (uint32_t j : oi) {
            if (!BinarySearch(list, lo, ItemStr(pOther, j)).found) add.push_back(j);
        }
        std::stable_sort(add.begin(), add.end(), [&](uint32_t a, uint32_t b) {
            return Compare(lo, ItemStr(pOther, a), ItemStr(pOther, b)) < 0;
        });
        add.erase(std::unique(add.begin(), add.end(),
                              [&](uint32_t a, uint32_t b) {
                                  return Compare(lo, ItemStr(pOther, a), ItemStr(pOther, b)) == 0;
                              }),
                  add.end());
        std::sort(add.begin(), add.end());
        for (uint32_t i : li) seq.push_back(fromList(i));
        for (uint32_t j : add) seq.push_back(Copied(pOther, j));
        if (!fresh) SortEntries(seq, lo);  // a new result is left unsorted
    } else if (lo == Order::None) {
        std::vector<Entry> own;
        for (uint32_t i : li) {
            if (!BinarySearch(pOther, oo, ItemStr(list, i)).found) own.push_back(fromList(i));
        }
        std::vector<Entry> theirs;
        for (uint32_t j : oi) theirs.push_back(Copied(pOther, j));
        const std::vector<Entry> &first = fresh ? theirs : own;
        const std::vector<Entry> &second = fresh ? own : theirs;
        seq.insert(seq.end(), first.begin(), first.end());
        seq.insert(seq.end(), second.begin(), second.end());
    } else {
        size_t a = 0, b = 0;
        while (a < li.size() || b < oi.size()) {
            int c;
            if (a == li.size()) {
                c = 1;
            } else if (b == oi.size()) {
                c = -1;
            } else {
                c = Compare(lo, ItemStr(list, li[a]), ItemStr(pOther, oi[b]));
            }
            if (c <= 0) {
                seq.push_back(fromList(li[a++]));
                if (c == 0) ++b;
            } else {
                seq.push_back(Copied(pOther, oi[b++]));
            }
        }
    }

    if (!fresh) {
        return Lay(ppList, seq) ? *ppList : nullptr;
    }
    const uint64_t cb = uint64_t{list->cbTotal} - list->cbFree + pOther->cbTotal - pOther->cbFree;
    PSLIBSZLIST out = NewList(std::max<uint64_t>(cb, SLIB_SZ_MIN_BLOCK));
    if (out == nullptr) {
        return nullptr;
    }
    if (!Lay(&out, seq)) {  // on failure out is still the block allocated here
        SLIBSzListFree(out);
        return nullptr;
    }
    return out;
}

}  // namespace

extern "C" PSLIBSZLIST PslSLIBSzListOr(PSLIBSZLIST *ppList, const SLIBSZLIST *pOther, int flags)
{
    if (ppList == nullptr || *ppList == nullptr || pOther == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const Order lo = OrderOf((*ppList)->sortMode);
    const Order oo = OrderOf(pOther->sortMode);
    if (lo != Order::None && oo != Order::None && lo != oo) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    try {
        return Or(ppList, pOther, (flags & SLIB_SZLIST_OR_NEW) != 0);
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
}
