// Upper-cased UTF-8: the key under which the account databases file a name.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "slib_module.h"
#include "unicode_internal.h"

extern "C" int SLIBUnicodeUTF8StrUpper(const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || cbOut < 0 || (szOut == nullptr && cbOut > 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*szText == '\0') {
        return slib::unicode::StoreResult({}, szOut, cbOut);
    }
    // Plain ASCII, which nearly every account name is, maps A-Z for A-Z in
    // every locale the appliance ships; the round trip through UTF-16 and
    // ICU would only cost. The locale is still checked, so that an unknown
    // one fails here exactly as it does for other text.
    const size_t cb = std::strlen(szText);
    if (std::all_of(szText, szText + cb, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        const char *locale = nullptr;
        if (SLIBUnicodeGetLocale(&locale) < 0) {
            return -1;
        }
        try {
            std::string result(szText, cb);
            for (char &c : result) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            return slib::unicode::StoreResult(result, szOut, cbOut);
        } catch (const std::bad_alloc &) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    try {
        std::u16string text, upper;
        std::string result;
        if (!slib::unicode::Utf8ToUtf16(szText, text) || !slib::unicode::Utf16Upper(text, upper) ||
            !slib::unicode::Utf16ToUtf8(upper, result)) {
            return -1;
        }
        return slib::unicode::StoreResult(result, szOut, cbOut);
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}
