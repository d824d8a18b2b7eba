// A record a caller keeps, reuses and frees as one block: a header, then
// every string it points to. What the record allocators share is how the
// strings are counted and placed, and the check that none of the caller's
// strings lies inside the block about to be rewritten.
#ifndef SLIB_RECORD_BLOCK_H
#define SLIB_RECORD_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace slib::block {

// Whether sz points into the cb bytes at block.
inline bool PointsInto(const char *sz, const void *block, size_t cb)
{
    if (sz == nullptr || block == nullptr) return false;
    const auto p = reinterpret_cast<uintptr_t>(sz);
    const auto b = reinterpret_cast<uintptr_t>(block);
    return p >= b && p < b + cb;
}

// The bytes sz takes in a block with its NUL (null is placed as "").
inline size_t PlacedSize(const char *sz) { return (sz == nullptr ? 0 : std::strlen(sz)) + 1; }

// Places strings one after another from a point of a block large enough
// for them (PlacedSize each).
class StringPlacer {
public:
    explicit StringPlacer(char *cursor) : cursor_(cursor) {}
    // The copy of sz in the block.
    char *Place(const char *sz)
    {
        char *dst = cursor_;
        const size_t cb = PlacedSize(sz);
        if (sz == nullptr) {
            *dst = '\0';
        } else {
            std::memcpy(dst, sz, cb);
        }
        cursor_ += cb;
        return dst;
    }

private:
    char *cursor_;
};

}  // namespace slib::block

#endif
