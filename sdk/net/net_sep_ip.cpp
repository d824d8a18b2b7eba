// Splits dotted IPv4 text into its four numbers.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "slib/net.h"
#include "slib_module.h"

namespace {

// Longest text read as an address.
constexpr size_t kMaxText = 31;

}  // namespace

extern "C" int VEMONetSepIP(const char *szIP, unsigned int *pParts)
{
    if (szIP == nullptr || pParts == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    char text[kMaxText + 1];
    const size_t length = strnlen(szIP, kMaxText + 1);
    const size_t kept = std::min(length, kMaxText);
    std::memcpy(text, szIP, kept);
    text[kept] = '\0';
    // A last number cut short by the copy would pass for another address.
    const bool whole = length <= kMaxText;

    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        // Digits only: strtoul would also take blanks and a sign.
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            SLIB_ERR_SET(SLIB_ERR_NOT_IPV4);
            return part;
        }
        errno = 0;
        char *after = nullptr;
        const unsigned long value = std::strtoul(p, &after, 0);
        const char wanted = part < 3 ? '.' : '\0';
        if (errno == ERANGE || value > UINT_MAX || *after != wanted || (part == 3 && !whole)) {
            SLIB_ERR_SET(SLIB_ERR_NOT_IPV4);
            return part;
        }
        pParts[part] = static_cast<unsigned int>(value);
        p = after + 1;
    }
    return 4;
}
