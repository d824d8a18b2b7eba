// Bits shared by the string modules.
#ifndef SLIB_STR_INTERNAL_H
#define SLIB_STR_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "owner/owner.h"

namespace slib_str {

// A strdup'd working copy: the pieces cut from it point into it, so it must
// outlive every push and is released on every way out.
using CopyPtr = owner::UniqueMalloc<char>;

// Whether the byte ranges [a, a + cbA) and [b, b + cbB) share a byte. The
// ranges usually belong to different objects, so compare plain addresses.
inline bool Overlaps(const void *a, size_t cbA, const void *b, size_t cbB)
{
    const auto pa = reinterpret_cast<std::uintptr_t>(a);
    const auto pb = reinterpret_cast<std::uintptr_t>(b);
    return pa < pb + cbB && pb < pa + cbA;
}

}  // namespace slib_str

#endif
