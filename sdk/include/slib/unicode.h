/*
 * Unicode text and code pages over ICU. The collator, the locale check and
 * the converters are opened on first use and kept for the life of the process.
 */
#ifndef SLIB_UNICODE_H
#define SLIB_UNICODE_H

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/utypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries in the converter table (indexes 0..33). */
#define SLIB_CODEPAGE_COUNT 34

/* Kinds of code page lookup. */
#define SLIB_CODEPAGE_KIND_WIN 1      /* Windows code page of the language */
#define SLIB_CODEPAGE_KIND_DOS 2      /* second value: the older code page */
#define SLIB_CODEPAGE_KIND_MAC 3      /* Macintosh code page of the language */
#define SLIB_CODEPAGE_KIND_MEDIA 4    /* media service: read from its own key */

int SLIBUnicodeUTF8StrUpper(const char *szText, char *szOut, int cbOut);
int SLIBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);
int SLIBUnicodeUTF16StrUpper(const UChar *wszText, UChar **pwszOut, int cchOut);
int SLIBUnicodeUTF8StrCountChar(const char *szText);
int SLIBUnicodeGetLocale(const char **pszName);
UCollator *SLIBUnicodeOpenCollator(void);
int SLIBUnicodeCodepageValueParse(int kind, const char *szCode);
int SLIBConfCodePageGet(int kind, int *pIndex);
UConverter *SLIBUnicodeOpenConvertor(int index);
int SLIBUnicodeStrUTF8ToCP(int index, const char *szText, char *szOut, int cbOut);

/* Name of converter `index` as the appliance knows it ("vemo_win_westeuro_1252"). */
const char *SLIBUnicodeConvertorName(int index);
/* The ICU converter that serves converter `index`. */
const char *SLIBUnicodeConvertorIcuName(int index);

#ifdef __cplusplus
}
#endif

#endif
