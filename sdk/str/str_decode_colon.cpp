// Undoes SLIBStrEncodeColon: ";," is a colon and ";;" a semicolon. Any other
// use of ";" cannot come from the encoder, so the text is taken to end there.
#include <cstring>

#include "slib/str.h"
#include "slib_module.h"
#include "str_internal.h"

extern "C" int SLIBStrDecodeColon(const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || szOut == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cbText = std::strlen(szText);
    if (szOut == szText || (cbOut > 0 && slib_str::Overlaps(szOut, static_cast<size_t>(cbOut), szText, cbText + 1))) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Decoding never lengthens a text, so room for the input is enough.
    if (cbOut <= 0 || cbText >= static_cast<size_t>(cbOut)) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    char *dst = szOut;
    for (const char *p = szText; *p != '\0'; ++p) {
        if (*p != ';') {
            *dst++ = *p;
        } else if (p[1] == ',') {
            *dst++ = ':';
            ++p;
        } else if (p[1] == ';') {
            *dst++ = ';';
            ++p;
        } else {
            break;
        }
    }
    *dst = '\0';
    return static_cast<int>(dst - szOut);
}
