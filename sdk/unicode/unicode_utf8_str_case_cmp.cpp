// The comparison behind case-insensitive sorted string lists and account
// names: both texts are upper-cased with the full mapping first, so "straße"
// and "STRASSE" are the same name, then ordered by the process's collator.
#include <new>

#include "slib_module.h"
#include "unicode_internal.h"

extern "C" int SLIBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB)
{
    if (szA == nullptr || szB == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *collator = SLIBUnicodeOpenCollator();
    if (collator == nullptr) {
        return -2;
    }
    try {
        std::u16string a, b, upperA, upperB;
        if (!slib::unicode::Utf8ToUtf16(szA, a) || !slib::unicode::Utf16Upper(a, upperA) ||
            !slib::unicode::Utf8ToUtf16(szB, b) || !slib::unicode::Utf16Upper(b, upperB)) {
            return -2;
        }
        switch (ucol_strcoll(collator, upperA.data(), static_cast<int32_t>(upperA.size()), upperB.data(),
                             static_cast<int32_t>(upperB.size()))) {
        case UCOL_LESS:
            return -1;
        case UCOL_EQUAL:
            return 0;
        case UCOL_GREATER:
            return 1;
        }
        return -2;
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -2;
    }
}
