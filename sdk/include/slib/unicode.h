/*
 * Unicode text and code pages over ICU. The collator, the locale check and
 * the converters are opened on first use and kept for the life of the process.
 *
 * Failures return -1 (-2 for the comparison, null for the openers) and record
 * a library error code: 0x0D00 for a bad argument, 0x0200 when memory runs
 * out, 0x8000 when a text does not convert (for instance invalid UTF-8),
 * 0x0900 when ICU cannot open a collator or converter.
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

/*
 * Upper-cases UTF-8 text with the current locale (one character may become
 * several: "ß" gives "SS"). Returns the byte length of the result. With
 * cbOut > 0 the result is stored when it is shorter than cbOut, else szOut
 * gets an empty string; a result >= cbOut thus tells that it did not fit.
 * cbOut 0 only measures (szOut may be null).
 */
int SLIBUnicodeUTF8StrUpper(const char *szText, char *szOut, int cbOut);

/* -1, 0 or 1 as szA sorts before, equal to or after szB ignoring case; -2 on failure. */
int SLIBUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);

/*
 * Upper-cases zero-terminated UTF-16 text into *pwszOut, a malloc'd buffer of
 * cchOut code units that is grown with realloc when the result needs more
 * (the caller keeps owning it and frees it). Returns the result length in
 * code units; on return the buffer holds the result and its terminating zero.
 */
int SLIBUnicodeUTF16StrUpper(const UChar *wszText, UChar **pwszOut, int cchOut);

/* Number of characters (code points) of UTF-8 text. */
int SLIBUnicodeUTF8StrCountChar(const char *szText);

/* 1 with the current locale name in *pszName; -1 (0x2000) when the name is not a supported locale. */
int SLIBUnicodeGetLocale(const char **pszName);

/* The process's collator for the current locale (never closed), or null. */
UCollator *SLIBUnicodeOpenCollator(void);

/*
 * Converter index of the code page of a language code as stored in the
 * settings ("enu", "ger", ...; ASCII case ignored) for one of the
 * SLIB_CODEPAGE_KIND_* kinds. -1 when the code is unknown (no error code)
 * or the kind is invalid (0x0D00).
 */
int SLIBUnicodeCodepageValueParse(int kind, const char *szCode);

/*
 * Converter index of the code page chosen in /etc/vemoinfo.conf for one of
 * the SLIB_CODEPAGE_KIND_* kinds: the key "codepage_mediaservice" for
 * SLIB_CODEPAGE_KIND_MEDIA, "codepage" for the others. 0 with *pIndex set;
 * -1 when pIndex is null (0x0D00), the key has no value (0x2000), the file
 * cannot be read, or the value is not a known language code.
 */
int SLIBConfCodePageGet(int kind, int *pIndex);

/* The ICU converter of table entry index (kept for the process), or null. */
UConverter *SLIBUnicodeOpenConvertor(int index);

/*
 * Converts UTF-8 text to the code page of converter index. Returns the byte
 * length of the converted text; storing follows SLIBUnicodeUTF8StrUpper.
 * Index 0 (UTF-8) passes the text through unchanged.
 */
int SLIBUnicodeStrUTF8ToCP(int index, const char *szText, char *szOut, int cbOut);

/* Name of converter `index` as the appliance knows it ("vemo_win_westeuro_1252"), or null. */
const char *SLIBUnicodeConvertorName(int index);
/* The ICU converter that serves converter `index`, or null. */
const char *SLIBUnicodeConvertorIcuName(int index);

#ifdef __cplusplus
}
#endif

#endif
