// Splits a text at every separator character, keeping empty pieces, so that
// field positions of a record line survive (a::b has three fields).
#include <cstring>

#include "slib/str.h"
#include "slib/szlist.h"
#include "slib_module.h"
#include "str_internal.h"

extern "C" int SLIBStrSep(const char *szText, const char *szSep, PSLIBSZLIST *ppList)
{
    if (szText == nullptr || szSep == nullptr || ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_str::CopyPtr copy(strdup(szText));
    if (!copy) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Without a list the caller gets a new one; on failure it is ours to drop.
    const bool ownList = *ppList == nullptr;
    if (ownList) {
        *ppList = PslSLIBSzListAlloc(0);
        if (*ppList == nullptr) {
            return -1;
        }
    }
    int nPushed = 0;
    for (char *cursor = copy.get(); cursor != nullptr; ++nPushed) {
        const char *piece = strsep(&cursor, szSep);
        if (SLIBSzListPush(ppList, piece) < 0) {
            if (ownList) {
                SLIBSzListFree(*ppList);
                *ppList = nullptr;
            }
            return -1;
        }
    }
    return nPushed;
}
