// Escapes a text so it can stand as one field of a colon-separated record
// (passwd-style account files): ":" becomes ";," and ";" becomes ";;", so the
// encoded text holds no colon and decodes unambiguously.
#include <algorithm>
#include <cstring>

#include "slib/str.h"
#include "slib_module.h"
#include "str_internal.h"

extern "C" int SLIBStrEncodeColon(const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || szOut == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cbText = std::strlen(szText);
    // The encoding grows the text while it reads it: the output must not
    // share a byte with the input.
    if (szOut == szText || (cbOut > 0 && slib_str::Overlaps(szOut, static_cast<size_t>(cbOut), szText, cbText + 1))) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *const end = szText + cbText;
    const size_t cbEncoded =
        cbText + static_cast<size_t>(std::count_if(szText, end, [](char c) { return c == ':' || c == ';'; }));
    if (cbOut <= 0 || cbEncoded >= static_cast<size_t>(cbOut)) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    char *dst = szOut;
    for (const char *p = szText; p != end; ++p) {
        if (*p == ':') {
            *dst++ = ';';
            *dst++ = ',';
        } else if (*p == ';') {
            *dst++ = ';';
            *dst++ = ';';
        } else {
            *dst++ = *p;
        }
    }
    *dst = '\0';
    return static_cast<int>(cbEncoded);
}
