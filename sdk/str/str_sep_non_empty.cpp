// strsep that passes over the empty pieces left by repeated separators.
#include <cstring>

#include "slib/str.h"
#include "slib_module.h"

extern "C" char *SLIBStrSepNonEmpty(char **pszCursor, const char *szSep)
{
    if (pszCursor == nullptr || szSep == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // A null cursor is the normal end of the text, not a failure.
    while (*pszCursor != nullptr) {
        char *piece = strsep(pszCursor, szSep);
        if (*piece != '\0') {
            return piece;
        }
    }
    return nullptr;
}
