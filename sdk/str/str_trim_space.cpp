// Trims settings values: surrounding white space, then one pair of double
// quotes, so that key = "value" and key=value read the same.
#include <climits>
#include <cstring>
#include <string_view>

#include "slib/str.h"
#include "slib_module.h"
#include "str_internal.h"

extern "C" int SLIBStrTrimSpace(char *szIn, char *szOut)
{
    if (szIn == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cbIn = std::strlen(szIn);
    // An output starting inside the input would be overwritten while it is
    // still being read; the input itself is the in-place case.
    if ((szOut != nullptr && szOut != szIn && slib_str::Overlaps(szOut, 1, szIn, cbIn + 1)) ||
        cbIn >= static_cast<size_t>(INT_MAX)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }

    constexpr std::string_view kSpace = "\t\n\r ";
    std::string_view text(szIn, cbIn);
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        text = text.substr(cbIn);
    } else {
        text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    }
    // Only the quotes go; white space just inside them is part of the value.
    if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }

    char *const dst = szOut != nullptr ? szOut : szIn;
    if (!text.empty()) {
        std::memmove(dst, text.data(), text.size());
    }
    dst[text.size()] = '\0';
    return static_cast<int>(text.size());
}
