// The code page the system settings choose, as a converter index. The media
// service has a key of its own; every other kind reads "codepage".
#include "slib/file.h"
#include "slib/unicode.h"
#include "slib_module.h"

extern "C" int SLIBConfCodePageGet(int kind, int *pIndex)
{
    if (pIndex == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *key = kind == SLIB_CODEPAGE_KIND_MEDIA ? "codepage_mediaservice" : "codepage";
    // Language codes are a few letters; a longer value is no language code.
    char value[8] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, key, value, sizeof value, 0) <= 0) {
        return -1;
    }
    const int index = SLIBUnicodeCodepageValueParse(kind, value);
    if (index < 0) {
        return -1;
    }
    *pIndex = index;
    return 0;
}
