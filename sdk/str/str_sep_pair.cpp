// Reads one key=value settings line into a key and a value, both trimmed the
// way settings values are (white space, one pair of quotes).
#include <cstring>

#include "slib/str.h"
#include "slib/szlist.h"
#include "slib_module.h"
#include "str_internal.h"

extern "C" int SLIBStrSepPair(const char *szLine, PSLIBSZLIST *ppList)
{
    if (szLine == nullptr || ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_str::CopyPtr copy(strdup(szLine));
    if (!copy) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *cursor = copy.get();
    char *key = strsep(&cursor, "=");
    if (SLIBStrTrimSpace(key, nullptr) <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (SLIBSzListPush(ppList, key) < 0) {
        return -1;
    }
    // A line without "=" fails after its key was pushed; callers treat the
    // list as unusable after any failure.
    if (cursor == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    SLIBStrTrimSpace(cursor, nullptr);
    if (SLIBSzListPush(ppList, cursor) < 0) {
        return -1;
    }
    return 0;
}
