// The hash function of the slot layout. Slot positions are part of what the
// settings writers produce (keys come out in slot order), so the function is
// fixed: the key's bytes as big-endian 32-bit words, summed modulo 2^32, a
// short tail filling the high-order bytes of one more word.
#include "slib_module.h"
#include "szlist_internal.h"

namespace slib::sz {

KeySum HashKey(const char *szKey)
{
    const auto *p = reinterpret_cast<const unsigned char *>(szKey);
    uint32_t sum = 0;
    size_t len = 0;
    // Byte by byte: a word read could run past the terminator.
    for (;;) {
        const uint32_t b0 = p[len];
        if (b0 == 0) break;
        const uint32_t b1 = p[len + 1];
        if (b1 == 0) {
            sum += b0 << 24;
            len += 1;
            break;
        }
        const uint32_t b2 = p[len + 2];
        if (b2 == 0) {
            sum += (b0 << 24) | (b1 << 16);
            len += 2;
            break;
        }
        const uint32_t b3 = p[len + 3];
        sum += (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
        if (b3 == 0) {
            len += 3;
            break;
        }
        len += 4;
    }
    return {sum, len};
}

}  // namespace slib::sz

extern "C" uint32_t SLIBSzHashHome(const char *szKey, uint32_t nSlot)
{
    if (szKey == nullptr || nSlot == 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    return slib::sz::HashKey(szKey).sum % nSlot;
}
