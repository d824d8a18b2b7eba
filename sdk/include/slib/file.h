/*
 * Settings files, lock files, sectioned files and line operations.
 *
 * Settings files are never edited in place: every rewrite goes through a
 * temporary file "<file>.XXXXXX" in the same directory that is flushed,
 * synced, given the old file's owner, group and mode, and renamed over the
 * original, so a reader sees either the old or the new file, never a mix.
 * Writers of a shared file hold its lock file under /tmp/lock/.
 */
#ifndef SLIB_FILE_H
#define SLIB_FILE_H

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Match flags of the key-value and line operations. */
#define OP_MATCH_LAST     0x001 /* the last matching line counts instead of the first */
#define OP_MATCH_PREFIX   0x002 /* the line begins with the pattern */
#define OP_MATCH_SUFFIX   0x004 /* the line's text before its newline ends with the pattern */
#define OP_INSERT_AFTER   0x200 /* SLIBFileAddLine: after the match; no pattern: at the end */
#define OP_MATCH_NOCASE   0x400 /* compare upper-cased forms */

/* Lock bits: one per lock file under /tmp/lock/. */
#define SLIB_LOCK_VEMOINFO  0x800
#define SLIB_LOCK_PW        0x10
#define SLIB_LOCK_GR        0x20
#define SLIB_LOCK_RC        0x80
#define SLIB_LOCK_HOST      0x100
#define SLIB_LOCK_SMB       0x40
#define SLIB_LOCK_EXPORTS   0x200
#define SLIB_LOCK_NW        0x400
#define SLIB_LOCK_APPLE     0x1000
#define SLIB_LOCK_SNMP      0x2000
#define SLIB_LOCK_WIN       0x4000
#define SLIB_LOCK_TAPEBKP   0x8000
#define SLIB_LOCK_CONNECT   0x10000
#define SLIB_LOCK_USBIDMAP  0x20000
#define SLIB_LOCK_DUSERUID  0x40000
#define SLIB_LOCK_DUSERGID  0x80000
#define SLIB_LOCK_FSTAB     0x100000
#define SLIB_LOCK_HOTSWAP   0x200000
/* Lock modes: the low four bits of a lock mask, passed to flock(2) as they are. */
#define SLIB_LOCK_MODE_MASK 0xF
#define SLIB_LOCK_SHARED    5 /* LOCK_SH | LOCK_NB */
#define SLIB_LOCK_EXCLUSIVE 6 /* LOCK_EX | LOCK_NB */

#define SLIB_LOCK_DIR "/tmp/lock/"
#define SZF_VEMOINFO_CONF "/etc/vemoinfo.conf"
#define SZF_VEMOINFO_DEFAULTS "/etc.defaults/vemoinfo.conf"

/* Key-value files. */
int SLIBFileGetKeyValue(const char *szFile, const char *szKey, char *szBuf, int cbBuf, int flags);
int SLIBFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int defaultValue);
int SLIBFileGetKeys(const char *szFile, const SLIBSZLIST *pFilter, PSLIBSZHASH *ppHash, const char *szSep);
int SLIBFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);
int SLIBFileSetKeys(const char *szFile, PSLIBSZHASH pSet, PSLIBSZHASH pRemove, const char *szFormat);
int SLIBFileRemoveKey(const char *szFile, const char *szKey);
int SLIBFileLineKeyMatch(char *szLine, const char *szKey);
int VEMOINFOSetKeyValue(const char *szKey, const char *szValue);

/* Lock files. */
int ErrSLIBFileLock(int lockMask, int timeoutSeconds);
int SLIBFileUnlock(int lockBits);
int SLIBFileLockCloseAll(void);
int SLIBFileLockCheckDir(void);

/*
 * Line operations. A line is matched, and copied out by SLIBFileGetLine, as
 * text up to its first NUL byte; the editors copy every line they keep byte
 * for byte. A comment line ("#" or ";" first) never matches. Results: a
 * count or 1 on success, 0 with SLIB_ERR_NOT_FOUND when no line matched,
 * -1 on failure; a read that fails part-way is a failure (SLIB_ERR_READ),
 * never taken for the end of the file. SLIBFileAddLine and SLIBFileSetLine
 * create a file that does not exist (ENOENT) with their line; a file that
 * exists but cannot be opened is left alone. The append of SLIBFileAddLine
 * (no pattern, OP_INSERT_AFTER) extends the file in place and cuts it back
 * if the write fails; every other edit is a rewrite by rename.
 */
int SLIBFileLineMatch(const char *szLine, const char *szPattern, int flags);
int SLIBFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags);
int SLIBFileAddLine(const char *szFile, const char *szPattern, const char *szNewLine, int flags);
int SLIBFileSetLine(const char *szFile, const char *szPattern, const char *szNewLine, int flags);
int SLIBFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew);

/*
 * Sectioned files. A header is a line whose first byte is "[" and whose
 * last byte other than white space is "]"; the header of a section is
 * exactly "[" name "]" followed by white space only. A section runs to the
 * next line that begins with "[", header or not. ErrSLIBFileAddSection
 * appends in place (and cuts a failed append back); ErrSLIBFileSetSection
 * rewrites the file by rename, also when the section is missing (then 0
 * with SLIB_ERR_NOT_FOUND). SLIBFileGetSection adds to the caller's hash.
 * SLIBFileUnlink returns unlink(2)'s result; errno tells why it failed.
 */
int SLIBFileIsSectionLine(const char *szLine, int cchLine);
int SLIBFileMatchSection(const char *szLine, int cchLine, const char *szName);
int SLIBFileGetSection(const char *szFile, const char *szName, PSLIBSZHASH *ppHash);
int ErrSLIBFileAddSection(const char *szFile, const char *szName, const SLIBSZHASH *pHash, const char *szFormat);
int ErrSLIBFileSetSection(const char *szFile, const char *szName, const char *szNewName, const SLIBSZHASH *pHash,
                          const char *szFormat);
int SLIBFileUnlink(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif
