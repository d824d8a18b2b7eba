/*
 * Keyed record store: the B-tree files under /tmp that cache the account
 * and file-sharing files (users, groups, shares), over the Berkeley DB 1.85
 * interface (dbopen, DB_BTREE, the library's default byte-wise comparison
 * and host byte order).
 *
 * Keys and values are byte strings with an explicit length; the length is
 * part of the key ("ABC" stored with its NUL, 4 bytes, is not found with 3).
 * A key whose first byte is '#' is a marker, not a data record: a walk can
 * step over markers, and a marker is stored once even in a file that keeps
 * duplicate keys.
 *
 * Results: 0 on success, -1 with the library error code set (slib/err.h),
 * unless an operation says otherwise. Out-buffers are grow-only heap buffers
 * (VEMOCheckAndRealloc): the caller passes a pointer to its buffer (null at
 * first) and to its length; the operation grows the buffer as needed, copies
 * the bytes and stores how many it copied in the length. The caller frees
 * the buffer with free().
 *
 * Codes a caller acts on:
 *   SLIB_ERR_NO_SUCH_FILE  open without create: the file does not exist.
 *   SLIB_ERR_DB_INVALID    open: the B-tree library refuses the file (not
 *                          a B-tree file, empty, truncated, another access
 *                          method). Such a file is never usable as it is:
 *                          rebuild it.
 *   SLIB_ERR_NOT_FOUND     get or delete: no record under the key.
 *   SLIB_ERR_DB_END        cursor: no record in that direction (the end of
 *                          a walk, not a failure of the file).
 */
#ifndef SLIB_BDB_H
#define SLIB_BDB_H

#include <time.h>

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The B-tree library's handle (DB of <db_185.h>). */
struct __db;

/* Cursor modes: what the next VEMOBDbCursorGet reads. */
#define VEMO_BDB_CURSOR_SET   1 /* the first record whose key is >= the caller's key */
#define VEMO_BDB_CURSOR_FIRST 2
#define VEMO_BDB_CURSOR_LAST  3
#define VEMO_BDB_CURSOR_NEXT  4 /* on a fresh handle: the first record */
#define VEMO_BDB_CURSOR_PREV  5

/*
 * The store's own markers. Their key lengths are part of the file format
 * and differ on purpose: the deprecation marker is stored with its NUL, the
 * two time markers without. Each value is a 4-byte signed integer in host
 * byte order.
 */
#define SZK_VEMO_BDB_SYNC_TIME   "#VEMO@SYNC@TIME"
#define CBK_VEMO_BDB_SYNC_TIME   15
#define SZK_VEMO_BDB_DEPRECATED  "#VEMO@DEPRECATED"
#define CBK_VEMO_BDB_DEPRECATED  17
#define SZK_VEMO_BDB_EXPIRE_TIME "#VEMO@EXPIRE@TIME"
#define CBK_VEMO_BDB_EXPIRE_TIME 17

/* Domain entries are loaded again once this many seconds have passed. */
#define VEMO_BDB_DOMAIN_EXPIRE_SECONDS 300

typedef struct _tag_VEMOBDB_ {
    struct __db *pDb; /* the open B-tree */
    int cursorType;   /* VEMO_BDB_CURSOR_*, kept between calls */
} VEMOBDB, *PVEMOBDB;

/*
 * Opens the B-tree at szPath with the open(2) flags (O_RDWR, O_RDWR |
 * O_CREAT; O_RDONLY for readers) and mode 0666. allowDup 1 keeps duplicate
 * keys (R_DUP); 0 takes the library's defaults. The cursor starts in mode
 * NEXT.
 *
 * A symbolic link at szPath is refused (ELOOP, SLIB_ERR_OPEN): the B-tree
 * library cannot open without following one, so the path is checked before
 * the open and the opened file is checked against the path afterwards.
 * A process running as root sets the opened file's mode to 0666 through its
 * descriptor, whatever its umask: every process of the appliance reads and
 * writes these caches.
 *
 * Null with SLIB_ERR_BAD_PARAMETER (no path), SLIB_ERR_OUT_OF_MEMORY,
 * SLIB_ERR_DB_INVALID (EINVAL), SLIB_ERR_DENIED (EACCES), SLIB_ERR_NO_SPACE
 * (ENOSPC), SLIB_ERR_NO_SUCH_FILE (ENOENT) or SLIB_ERR_OPEN (anything else).
 */
PVEMOBDB VEMOBDbOpen(const char *szPath, int openFlags, int allowDup);

/*
 * Closes the B-tree, which writes its cached pages to the file, and frees
 * the handle in every case. -1 when that close failed: SLIB_ERR_IO,
 * SLIB_ERR_INTERRUPTED, SLIB_ERR_NO_SPACE, SLIB_ERR_READ_ONLY (EROFS), or
 * SLIB_ERR_DB_WRITE for any other reason. The file may then lack records
 * the caller stored: rebuild it.
 */
int VEMOBDbClose(PVEMOBDB pBdb);

/*
 * Stores a record. A marker key ('#' first) first loses every record under
 * it, so that it exists once even with duplicate keys (a failure of that
 * delete: SLIB_ERR_DB_DELETE, or the code of its errno). A data key is
 * put as it is: it replaces the record in a plain file and adds one more in
 * a duplicate-keys file. Every argument must be present (non-null, non-zero).
 */
int VEMOBDbSet(PVEMOBDB pBdb, const void *pKey, unsigned int cbKey, const void *pValue, unsigned int cbValue);

/* The (first) record under the key; SLIB_ERR_NOT_FOUND when there is none. */
int VEMOBDbGet(PVEMOBDB pBdb, const void *pKey, unsigned int cbKey, void **ppValue, unsigned int *pcbValue);

/* Deletes every record under the key; SLIB_ERR_NOT_FOUND when there is none. */
int VEMOBDbDelete(PVEMOBDB pBdb, const void *pKey, unsigned int cbKey);

/* Sets the cursor mode; VEMO_BDB_CURSOR_SET to VEMO_BDB_CURSOR_PREV only. */
int VEMOBDbCursorSetType(PVEMOBDB pBdb, int type);

/*
 * Reads the record the cursor mode designates into the key and value
 * buffers. In mode SET the key buffer holds the key to position at.
 * With skipMarkers 1, marker records are stepped over: FIRST then goes on
 * as NEXT and LAST as PREV (the handle keeps the changed mode); in mode SET
 * a marker at the position ends the read with SLIB_ERR_DB_END.
 *
 * The mode does not advance after a data record: a walk sets FIRST (or
 * LAST) for its first read and NEXT (or PREV) before the others, and ends
 * at SLIB_ERR_DB_END.
 */
int VEMOBDbCursorGet(PVEMOBDB pBdb, int skipMarkers, void **ppKey, unsigned int *pcbKey, void **ppValue,
                     unsigned int *pcbValue);

/*
 * The modification time of the text file the cache was built from. Stored
 * as its low 32 bits, and compared on them.
 */
int VEMOBDbConfSyncTimeSet(PVEMOBDB pBdb, time_t syncTime);
int VEMOBDbConfSyncTimeGet(PVEMOBDB pBdb, void **ppValue, unsigned int *pcbValue);

/*
 * 1 when the cache must be built again from its text file: the stored sync
 * time differs from mtime, or the cache has no usable sync time (the marker
 * is missing, has the wrong length, or the file cannot be read). 0 when the
 * times are equal. -1 only when the question cannot be answered now
 * (SLIB_ERR_BAD_PARAMETER, SLIB_ERR_OUT_OF_MEMORY, SLIB_ERR_IO,
 * SLIB_ERR_INTERRUPTED).
 */
int VEMOBDbIsNeedToRebuild(PVEMOBDB pBdb, time_t mtime);

/*
 * 0 while the file is current, 1 once a rebuild has replaced it by another
 * file: a process holding it open must open the path again. Get returns the
 * stored value, or -1 when it cannot be read (SLIB_ERR_NOT_FOUND for a
 * missing marker, SLIB_ERR_FORMAT for a value that is not 4 bytes). Whether
 * such a file must be built again is VEMOBDbIsNeedToRebuild's answer.
 */
int VEMOBDbDeprecatedSet(PVEMOBDB pBdb, int value);
int VEMOBDbDeprecatedGet(PVEMOBDB pBdb);

/* When the domain entries were last loaded: Set stores the current time. */
int VEMOBDbDomainExpireTimeSet(PVEMOBDB pBdb);
int VEMOBDbDomainExpireTimeGet(PVEMOBDB pBdb, void **ppValue, unsigned int *pcbValue);

/*
 * 1 when the domain entries must be loaded again: more than
 * VEMO_BDB_DOMAIN_EXPIRE_SECONDS have passed since the stored time, the
 * clock went back, or there is no usable stored time (missing, or not 4
 * bytes). 0 otherwise, also when the marker cannot be read for another
 * reason, and for a null handle (with SLIB_ERR_BAD_PARAMETER).
 */
int VEMOBDbDomainIsNeedToRebuild(PVEMOBDB pBdb);

/*
 * List records. A string list's block holds offsets, never addresses
 * (slib/szlist.h), so the stored record is the block byte for byte: its
 * first word is its size and the record's length.
 *
 * Pack: a new malloc'd copy of the list's whole block; cbSize must be the
 * block's size (SLIB_ERR_BAD_PARAMETER otherwise). Unpack: a new list from a
 * record of cbSize bytes; null with SLIB_ERR_FORMAT when the record is not a
 * well-formed list block (a damaged record never yields a list that reads
 * outside itself). Set: stores the list under "#" + the section name
 * upper-cased byte by byte (C locale) + NUL, replacing any older record.
 */
void *VEMOListDBPack(const SLIBSZLIST *pList, unsigned int cbSize);
PSLIBSZLIST VEMOListDBUnpack(const void *pRecord, unsigned int cbSize);
int VEMOListDBSet(PVEMOBDB pBdb, const char *szSection, const SLIBSZLIST *pList);

#ifdef __cplusplus
}
#endif

#endif
