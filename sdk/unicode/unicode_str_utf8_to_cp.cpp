// Text for file-sharing clients that still use a legacy code page.
// Characters the code page lacks become its substitution character, as ICU
// does by default: a name with one foreign letter still reaches the client.
#include <new>

#include "slib_module.h"
#include "unicode_internal.h"

extern "C" int SLIBUnicodeStrUTF8ToCP(int index, const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || cbOut < 0 || (szOut == nullptr && cbOut > 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (index == 0) {
        return slib::unicode::StoreResult(szText, szOut, cbOut);
    }
    UConverter *converter = SLIBUnicodeOpenConvertor(index);
    if (converter == nullptr) {
        return -1;
    }
    try {
        std::u16string text;
        if (!slib::unicode::Utf8ToUtf16(szText, text)) {
            return -1;
        }
        const auto cchText = static_cast<int32_t>(text.size());
        std::string result(static_cast<size_t>(ucnv_getMaxCharSize(converter)) * text.size() + 1, '\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t cb = ucnv_fromUChars(converter, result.data(), static_cast<int32_t>(result.size()), text.data(),
                                     cchText, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // Only a converter that adds bytes of its own (the byte-order
            // mark of UTF-16) outgrows the per-character bound; cb is the need.
            result.assign(static_cast<size_t>(cb) + 1, '\0');
            status = U_ZERO_ERROR;
            cb = ucnv_fromUChars(converter, result.data(), static_cast<int32_t>(result.size()), text.data(), cchText,
                                 &status);
        }
        if (U_FAILURE(status)) {
            SLIB_ERR_SET(SLIB_ERR_CONVERT);
            return -1;
        }
        result.resize(static_cast<size_t>(cb));
        return slib::unicode::StoreResult(result, szOut, cbOut);
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
}
