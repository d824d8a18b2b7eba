// Upper-cased UTF-8: the key under which the account databases file a name.
#include <new>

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
