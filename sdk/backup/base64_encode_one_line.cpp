// Base64 in one line, as the rsync secrets keep the reversibly enciphered
// password.
//
// Callers pass a text's length plus one: the text's zero byte is encoded
// with it unless the text ends a group of three, because encoding stops
// only before a group that begins with a zero byte ("ab" gives "YWIA",
// "abc" gives "YWJj").
#include <cstring>

#include "slib/backup.h"
#include "slib_module.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char g_szEncoded[BASE64_ONE_LINE_SIZE];

}  // namespace

extern "C" char *SzBase64EncodeOneLine(const void *pData, int cbData)
{
    std::memset(g_szEncoded, 0, sizeof g_szEncoded);
    if (pData == nullptr || cbData < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const auto *in = static_cast<const unsigned char *>(pData);
    const size_t cb = static_cast<size_t>(cbData);
    // The bytes that are encoded: up to the first group that begins with a zero.
    size_t cbUsed = 0;
    while (cbUsed < cb && in[cbUsed] != 0) cbUsed += 3;
    if (cbUsed > cb) cbUsed = cb;
    // An encoding cut to the buffer would be taken for the whole value.
    if ((cbUsed + 2) / 3 * 4 >= sizeof g_szEncoded) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    char *out = g_szEncoded;
    for (size_t i = 0; i < cbUsed; i += 3) {
        const size_t n = cbUsed - i < 3 ? cbUsed - i : 3;
        const unsigned b0 = in[i];
        const unsigned b1 = n > 1 ? in[i + 1] : 0;
        const unsigned b2 = n > 2 ? in[i + 2] : 0;
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        *out++ = n > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
        *out++ = n > 2 ? kAlphabet[b2 & 0x3F] : '=';
    }
    return g_szEncoded;
}
