/* Small text operations shared by the settings readers and the account code. */
#ifndef SLIB_STR_H
#define SLIB_STR_H

#include <stddef.h>

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

int SLIBStrTrimSpace(char *szIn, char *szOut);
char *SLIBStrSepNonEmpty(char **pszCursor, const char *szSep);
/* The list is taken by reference because, as with every string-list operation that may need more
   room, its block can be replaced while strings are added, so pointers into the old block are
   invalid afterwards. */
int SLIBStrSep(const char *szText, const char *szSep, PSLIBSZLIST *ppList);
int SLIBStrTok(const char *szText, const char *szSep, PSLIBSZLIST *ppList);
/* Takes the list by reference for the same reason: a replaced block invalidates strings read from
   it before. */
int SLIBStrSepPair(const char *szLine, PSLIBSZLIST *ppList);
int SLIBStrJoin(const char *const *rgszItems, int nItem, const char *szSep, char **pszBuf, int *pcbBuf);
int SLIBStrReplace(char *szText, const char *szOld, const char *szNew, char *szOut, int cbSize);
int SLIBStrEncodeColon(const char *szText, char *szOut, int cbOut);
int SLIBStrDecodeColon(const char *szText, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif
