// The LAN Manager password hash that older file-sharing clients still
// authenticate with. It is computed from the password as those clients see
// it: upper-cased and in the configured legacy code page.
#include <nettle/des.h>

#include <cstring>

#include "crypt_internal.h"
#include "slib/crypt.h"
#include "slib/unicode.h"
#include "slib_module.h"

namespace {

using slib_crypt::Wiped;

constexpr int kHashSize = 16;
// Both intermediate forms of the password are limited to this many bytes
// including the terminating zero; a longer password cannot be hashed.
constexpr int kTextSize = 128;
constexpr int kKeyTextSize = 14;
// The fixed plain text every LM half encrypts.
constexpr unsigned char kMagic[DES_BLOCK_SIZE] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

// 56 key bits in 7 bytes spread over the high seven bits of 8 bytes; DES
// ignores the low (parity) bit of each byte.
void ExpandKey(const unsigned char *in, unsigned char *key)
{
    key[0] = static_cast<unsigned char>(in[0] >> 1);
    key[1] = static_cast<unsigned char>(((in[0] & 0x01) << 6) | (in[1] >> 2));
    key[2] = static_cast<unsigned char>(((in[1] & 0x03) << 5) | (in[2] >> 3));
    key[3] = static_cast<unsigned char>(((in[2] & 0x07) << 4) | (in[3] >> 4));
    key[4] = static_cast<unsigned char>(((in[3] & 0x0F) << 3) | (in[4] >> 5));
    key[5] = static_cast<unsigned char>(((in[4] & 0x1F) << 2) | (in[5] >> 6));
    key[6] = static_cast<unsigned char>(((in[5] & 0x3F) << 1) | (in[6] >> 7));
    key[7] = static_cast<unsigned char>(in[6] & 0x7F);
    for (int i = 0; i < DES_KEY_SIZE; ++i) {
        key[i] = static_cast<unsigned char>(key[i] << 1);
    }
}

void EncryptMagic(const unsigned char *half, unsigned char *out)
{
    Wiped<unsigned char[DES_KEY_SIZE]> key;
    Wiped<des_ctx> ctx;
    ExpandKey(half, key.value);
    // The result only reports a weak key. The all-zero key of an empty half
    // is one, and the hash must still be computed with it.
    des_set_key(&ctx.value, key.value);
    des_encrypt(&ctx.value, DES_BLOCK_SIZE, out, kMagic);
}

}  // namespace

extern "C" int VEMOSmbLMHash(const char *szPassword, unsigned char *pOut, int cbOut)
{
    if (szPassword == nullptr || pOut == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (cbOut < kHashSize) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    Wiped<char[kTextSize]> upper;
    if (SLIBUnicodeUTF8StrUpper(szPassword, upper.value, kTextSize) < 0) {
        return -1;
    }
    if (szPassword[0] != '\0' && upper.value[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    int codepage = -1;
    if (SLIBConfCodePageGet(SLIB_CODEPAGE_KIND_WIN, &codepage) != 0) {
        return -1;
    }
    Wiped<char[kTextSize]> converted;
    if (SLIBUnicodeStrUTF8ToCP(codepage, upper.value, converted.value, kTextSize) < 0) {
        return -1;
    }
    if (upper.value[0] != '\0' && converted.value[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }

    Wiped<unsigned char[kKeyTextSize]> keyText;
    // The first 14 bytes; a shorter text is padded with zero bytes.
    for (int i = 0; i < kKeyTextSize && converted.value[i] != '\0'; ++i) {
        keyText.value[i] = static_cast<unsigned char>(converted.value[i]);
    }
    Wiped<unsigned char[kHashSize]> hash;
    EncryptMagic(keyText.value, hash.value);
    EncryptMagic(keyText.value + kKeyTextSize / 2, hash.value + DES_BLOCK_SIZE);
    std::memcpy(pOut, hash.value, kHashSize);
    return 0;
}
