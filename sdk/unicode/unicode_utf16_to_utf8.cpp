// UTF-16 back to UTF-8, the last step of upper-casing.
#include <unicode/ustring.h>

#include "slib_module.h"
#include "unicode_internal.h"

namespace slib::unicode {

bool Utf16ToUtf8(std::u16string_view text, std::string &out)
{
    // Three bytes per unit covers every case: a surrogate pair (two units) is four bytes.
    out.assign(text.size() * 3 + 1, '\0');
    int32_t cb = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &cb, text.data(), static_cast<int32_t>(text.size()),
                &status);
    if (U_FAILURE(status)) {
        out.clear();
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return false;
    }
    out.resize(static_cast<size_t>(cb));
    return true;
}

}  // namespace slib::unicode
