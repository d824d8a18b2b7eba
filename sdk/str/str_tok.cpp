// Splits a text into its non-empty pieces: lists written with repeated or
// trailing separators ("a, b,,c,") read as the names they hold.
#include <cstring>

#include "slib/str.h"
#include "slib/szlist.h"
#include "slib_module.h"
#include "str_internal.h"

extern "C" int SLIBStrTok(const char *szText, const char *szSep, PSLIBSZLIST *ppList)
{
    if (szText == nullptr || szSep == nullptr || ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_str::CopyPtr copy(strdup(szText));
    if (!copy) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int nPushed = 0;
    char *cursor = copy.get();
    while (const char *piece = SLIBStrSepNonEmpty(&cursor, szSep)) {
        if (SLIBSzListPush(ppList, piece) < 0) {
            return -1;
        }
        ++nPushed;
    }
    return nPushed;
}
