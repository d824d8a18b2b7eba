// Decodes what SzBase64EncodeOneLine wrote. The answer tells whether the
// whole text was Base64: groups of four characters of the standard
// alphabet, "=" only as fill at the end of the last group.
#include <cstdint>

#include "slib/backup.h"
#include "slib_module.h"

namespace {

// The value of a character of the alphabet, or -1.
int ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

extern "C" int Base64DecodeOneLine(const char *szText, int cchText, void *pOut, int *pcbOut)
{
    if ((szText == nullptr && cchText != 0) || cchText < 0 || pcbOut == nullptr || *pcbOut < 0 ||
        (pOut == nullptr && *pcbOut != 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    auto *out = static_cast<unsigned char *>(pOut);
    const int cbRoom = *pcbOut;
    int cbWritten = 0;
    const auto put = [&](unsigned value) {
        if (cbWritten < cbRoom) out[cbWritten++] = static_cast<unsigned char>(value);
    };
    int consumed = 0;
    // A group needs four characters: a shorter rest is never consumed.
    while (cchText - consumed >= 4) {
        const char *g = szText + consumed;
        const bool last = cchText - consumed == 4;
        const int v0 = ValueOf(g[0]);
        const int v1 = ValueOf(g[1]);
        const int v2 = ValueOf(g[2]);
        const int v3 = ValueOf(g[3]);
        int cbGroup = 0;
        if (v0 >= 0 && v1 >= 0 && v2 >= 0 && v3 >= 0) {
            cbGroup = 3;
        } else if (last && v0 >= 0 && v1 >= 0 && v2 >= 0 && g[3] == '=') {
            cbGroup = 2;
        } else if (last && v0 >= 0 && v1 >= 0 && g[2] == '=' && g[3] == '=') {
            cbGroup = 1;
        } else {
            break;  // a character outside the alphabet, or fill too early
        }
        const uint32_t bits = (static_cast<uint32_t>(v0) << 18) | (static_cast<uint32_t>(v1) << 12) |
                              (static_cast<uint32_t>(v2 > 0 ? v2 : 0) << 6) | static_cast<uint32_t>(v3 > 0 ? v3 : 0);
        put(bits >> 16);
        if (cbGroup > 1) put((bits >> 8) & 0xFF);
        if (cbGroup > 2) put(bits & 0xFF);
        consumed += 4;
    }
    *pcbOut = cbWritten;
    return consumed == cchText ? 1 : 0;
}
