// The group name rules: those of account names, but shorter.
#include "group_internal.h"
#include "slib/unicode.h"
#include "slib_module.h"

extern "C" int VEMOGroupNameIsValid(const char *szName)
{
    if (VEMOUserNameIsValid(szName) != 1) return 0;
    const int chars = SLIBUnicodeUTF8StrCountChar(szName);
    return chars > 0 && chars <= VEMO_GROUP_NAME_MAX_CHARS ? 1 : 0;
}
