// The account name rules: names end up in file paths, command arguments and
// the colon-separated account files, so only a quiet set of bytes passes.
#include <cstring>

#include "slib/unicode.h"
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserNameIsValid(const char *szName)
{
    if (szName == nullptr || szName[0] == '\0') return 0;
    const size_t cb = std::strlen(szName);
    if (szName[0] == ' ' || szName[0] == '-' || szName[cb - 1] == ' ') return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szName); *p != 0; ++p) {
        const unsigned char c = *p;
        const bool ok = c >= 0x80 || c == ' ' || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
                        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return 0;
    }
    const int chars = SLIBUnicodeUTF8StrCountChar(szName);
    return chars > 0 && chars <= VEMO_USER_NAME_MAX_CHARS ? 1 : 0;
}
