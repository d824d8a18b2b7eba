// Replaces the first occurrence of a substring, into a second buffer or in
// place.
#include <cstring>
#include <new>
#include <string>

#include "slib/str.h"
#include "slib_module.h"

extern "C" int SLIBStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbSize)
{
    if (szText == nullptr || szOld == nullptr || szNew == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t cbText = std::strlen(szText);
    const size_t cbOld = std::strlen(szOld);
    const size_t cbNew = std::strlen(szNew);
    // Checked before the search: a caller learns that its buffer is too
    // small for the replacement whether or not this text needs one.
    const long long cbResult =
        static_cast<long long>(cbText) - static_cast<long long>(cbOld) + static_cast<long long>(cbNew);
    if (cbResult + 1 > cbSize) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    const char *hit = std::strstr(szText, szOld);
    if (hit == nullptr) {
        return 0;
    }
    // The result is put together apart from the buffers: the new text, or
    // the output, may lie inside the text being edited.
    try {
        const size_t at = static_cast<size_t>(hit - szText);
        std::string result;
        result.reserve(static_cast<size_t>(cbResult));
        result.append(szText, at).append(szNew, cbNew).append(hit + cbOld);
        char *const dst = szOut != nullptr ? szOut : szText;
        std::memmove(dst, result.c_str(), result.size() + 1);
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 1;
}
