// Full upper-case mapping with the current locale. The result can be longer
// than the text ("ß" gives "SS", "ŉ" gives "ʼN"), so the caller's buffer is
// grown rather than the result cut.
#include <unicode/ustring.h>

#include <cstdlib>

#include "slib_module.h"
#include "unicode_internal.h"

extern "C" int SLIBUnicodeUTF16StrUpper(const UChar *wszText, UChar **pwszOut, int cchOut)
{
    if (wszText == nullptr || pwszOut == nullptr || *pwszOut == nullptr || cchOut <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *locale = nullptr;
    if (SLIBUnicodeGetLocale(&locale) < 0) {
        return -1;
    }
    int32_t capacity = cchOut;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t cch = u_strToUpper(*pwszOut, capacity, wszText, -1, locale, &status);
        // A result that exactly fills the buffer has no terminating zero:
        // treat it as too small as well, so the caller always gets a string.
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            const int32_t grown = cch + 1;
            // Plain realloc: on failure the caller still owns its old buffer.
            auto *bigger = static_cast<UChar *>(std::realloc(*pwszOut, sizeof(UChar) * static_cast<size_t>(grown)));
            if (bigger == nullptr) {
                SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
                return -1;
            }
            *pwszOut = bigger;
            capacity = grown;
            continue;
        }
        if (U_FAILURE(status)) {
            SLIB_ERR_SET(SLIB_ERR_CONVERT);
            return -1;
        }
        return cch;
    }
}
