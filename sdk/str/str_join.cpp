// Joins strings into a caller-kept buffer that grows as needed, so a caller
// that joins in a loop reuses one buffer.
#include <climits>
#include <cstring>
#include <span>

#include "slib/err.h"
#include "slib/str.h"
#include "slib_module.h"

extern "C" int SLIBStrJoin(const char *const *rgszItems, int nItem, const char *szSep, char **pszBuf,
                           int *pcbBuf)
{
    if (rgszItems == nullptr || nItem <= 0 || szSep == nullptr || pszBuf == nullptr || pcbBuf == nullptr ||
        (*pszBuf != nullptr && *pcbBuf <= 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("Bad parameters!!");
        return -1;
    }
    const std::span<const char *const> items(rgszItems, static_cast<size_t>(nItem));
    const size_t cbSep = std::strlen(szSep);

    // Null items are gaps in the caller's array, not empty strings: they get
    // no separator.
    size_t cbWithSeps = 0;  // every item followed by a separator
    for (const char *item : items) {
        if (item != nullptr) {
            cbWithSeps += std::strlen(item) + cbSep;
        }
    }
    if (cbWithSeps == 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("The input array is empty!!");
        return -1;
    }
    // No separator after the last item; one byte for the terminating zero.
    const size_t cbNeed = cbWithSeps - cbSep + 1;
    if (cbNeed > static_cast<size_t>(INT_MAX)) {
        // The size could not be handed back through *pcbBuf.
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        SLIB_LOG("Out of memory!!");
        return -1;
    }
    if (*pszBuf == nullptr || static_cast<size_t>(*pcbBuf) < cbNeed) {
        // On failure the old buffer is gone as well: leave the caller nothing stale.
        *pszBuf = static_cast<char *>(SLIBReallocOrFree(*pszBuf, cbNeed));
        if (*pszBuf == nullptr) {
            *pcbBuf = 0;
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            SLIB_LOG("Out of memory!!");
            return -1;
        }
        *pcbBuf = static_cast<int>(cbNeed);
    }

    char *const buf = *pszBuf;
    std::memset(buf, 0, static_cast<size_t>(*pcbBuf));
    size_t at = 0;
    bool first = true;
    for (const char *item : items) {
        if (item == nullptr) {
            continue;
        }
        if (!first) {
            std::memcpy(buf + at, szSep, cbSep);
            at += cbSep;
        }
        const size_t cbItem = std::strlen(item);
        std::memcpy(buf + at, item, cbItem);
        at += cbItem;
        first = false;
    }
    return 0;
}
