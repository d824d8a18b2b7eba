// The share name rules: those of account names, but at most 32 characters.
#include "share_internal.h"
#include "slib/unicode.h"
#include "slib_module.h"

extern "C" int VEMOShareNameIsValid(const char *szName)
{
    if (VEMOUserNameIsValid(szName) != 1) return 0;
    const int chars = SLIBUnicodeUTF8StrCountChar(szName);
    return chars > 0 && chars <= VEMO_SHARE_NAME_MAX_CHARS ? 1 : 0;
}
