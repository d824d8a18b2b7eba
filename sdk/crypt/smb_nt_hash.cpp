// The NT password hash of the file-sharing service: MD4 of the password in
// UTF-16 little-endian, exactly what a Windows client computes from the
// password it is given.
#include <nettle/md4.h>

#include <cstdint>
#include <cstring>

#include "crypt_internal.h"
#include "slib/crypt.h"
#include "slib_module.h"

namespace {

using slib_crypt::Wiped;

constexpr int kHashSize = 16;
// Longer passwords are hashed over their first this many UTF-16 code units.
constexpr int kMaxUnits = 127;

// Decodes one UTF-8 character at text. Returns its length in bytes and its
// code point in cp, or 0 for anything that is not well-formed UTF-8 (stray
// continuation byte, cut-short sequence, overlong form, surrogate, value
// beyond U+10FFFF). Accepting an overlong form would let two different
// byte strings give one hash.
int DecodeOne(const unsigned char *text, std::uint32_t &cp)
{
    const unsigned char lead = text[0];
    int length;
    std::uint32_t smallest;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1Fu;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0Fu;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07u;
        smallest = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // The terminating zero fails this test too: no read past the end.
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (text[i] & 0x3Fu);
    }
    if (cp < smallest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

extern "C" int VEMOSmbNTHash(const char *szPassword, unsigned char *pOut, int cbOut)
{
    if (szPassword == nullptr || pOut == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (cbOut < kHashSize) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }

    // The code units, already in the little-endian byte order MD4 reads.
    Wiped<unsigned char[2 * kMaxUnits]> units;
    int unitCount = 0;
    const auto *text = reinterpret_cast<const unsigned char *>(szPassword);
    for (int index = 0; *text != '\0' && unitCount < kMaxUnits; ++index) {
        std::uint32_t cp = 0;
        const int length = DecodeOne(text, cp);
        if (length == 0) {
            // Hashing only the part before the fault would store the hash of
            // a shorter, weaker password than the one the user chose. Only
            // the position is logged: the password never reaches the log.
            SLIB_LOG("the password is not valid UTF-8 at character %d", index);
            SLIB_ERR_SET(SLIB_ERR_CONVERT);
            return -1;
        }
        // A character outside the first plane takes two code units, a
        // surrogate pair, as in the client's UTF-16; it is never cut in half.
        const int needed = cp >= 0x10000 ? 2 : 1;
        if (unitCount + needed > kMaxUnits) {
            break;
        }
        std::uint32_t unit[2] = {cp, 0};
        if (needed == 2) {
            unit[0] = 0xD800 + ((cp - 0x10000) >> 10);
            unit[1] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
        }
        for (int i = 0; i < needed; ++i, ++unitCount) {
            units.value[2 * unitCount] = static_cast<unsigned char>(unit[i] & 0xFF);
            units.value[2 * unitCount + 1] = static_cast<unsigned char>(unit[i] >> 8);
        }
        text += length;
    }

    Wiped<md4_ctx> ctx;
    Wiped<unsigned char[kHashSize]> hash;
    md4_init(&ctx.value);
    md4_update(&ctx.value, static_cast<size_t>(2 * unitCount), units.value);
    md4_digest(&ctx.value, kHashSize, hash.value);
    std::memcpy(pOut, hash.value, kHashSize);
    return 0;
}
