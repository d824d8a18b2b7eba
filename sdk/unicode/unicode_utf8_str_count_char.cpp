// Length of UTF-8 text in characters, as name-length limits count it.
#include <new>

#include <unicode/ustring.h>

#include "slib_module.h"
#include "unicode_internal.h"

// Returns -1 with the error set for null input, text that fails the UTF-8 conversion, or exhausted
// memory.
extern "C" int SLIBUnicodeUTF8StrCountChar(const char *szText)
{
    if (szText == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    try {
        std::u16string text;
        if (!slib::unicode::Utf8ToUtf16(szText, text)) {
            return -1;
        }
        // u_countChar32 counts a surrogate pair once, so "a😀" (5 bytes, 3 units) gives 2.
        return u_countChar32(text.data(), static_cast<int32_t>(text.size()));
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}
