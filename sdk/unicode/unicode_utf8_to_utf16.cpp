// UTF-8 to UTF-16, the first step of every text operation here.
#include <cstring>

#include <unicode/ustring.h>

#include "slib_module.h"
#include "unicode_internal.h"

namespace slib::unicode {

bool Utf8ToUtf16(const char *text, std::u16string &out)
{
    const size_t cb = std::strlen(text);
    // A UTF-8 byte never yields more than one UTF-16 unit.
    out.assign(cb + 1, u'\0');
    int32_t cch = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &cch, text, static_cast<int32_t>(cb), &status);
    if (U_FAILURE(status)) {
        out.clear();
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return false;
    }
    out.resize(static_cast<size_t>(cch));
    return true;
}

}  // namespace slib::unicode
