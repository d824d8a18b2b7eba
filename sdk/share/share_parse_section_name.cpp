// The name of a section header line: what follows its first "[", up to the
// first "]".
#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareParseSectionName(const char *szLine, char *szBuf, int cbBuf)
{
    if (szLine == nullptr || szBuf == nullptr || cbBuf <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *open = std::strchr(szLine, '[');
    const char *start = open != nullptr ? open + 1 : szLine;
    const size_t cch = strnlen(start, static_cast<size_t>(cbBuf) - 1);
    std::memcpy(szBuf, start, cch);
    szBuf[cch] = '\0';
    if (char *close = std::strchr(szBuf, ']'); close != nullptr) *close = '\0';
    return 0;
}
