/* File sharing: the domain state of the file-sharing configuration. */
#ifndef SLIB_SHARE_H
#define SLIB_SHARE_H

#include "slib/bdb.h"
#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SMB_CONF     "/usr/vemo/etc/smb.conf"
#define SZF_SMB_CONF_TMP "/usr/vemo/etc/smb.conf.tmp"

/* The share database: one B-tree file, its handle the store's alone. */
#define SZF_SHARE_DB     "/tmp/.db.vemoshare.0942"
#define SZF_SHARE_DB_TMP "/tmp/.db.vemoshare.tmp"

#define VEMO_SHARE_NAME_MAX_CHARS 32

/* Access types (VEMOSHARE.fType). */
#define VEMO_SHARE_GUEST_READ  1
#define VEMO_SHARE_GUEST_WRITE 2
#define VEMO_SHARE_NO_GUEST    4

/* VEMOSHARE.ftpDisable bits. */
#define VEMO_SHARE_FTP_NO_LIST     0x1
#define VEMO_SHARE_FTP_NO_MODIFY   0x2
#define VEMO_SHARE_FTP_NO_DOWNLOAD 0x4

/* Kind mask of VEMOShareEnum. */
#define VEMO_SHARE_KIND_NORMAL 0x1
#define VEMO_SHARE_KIND_USB    0x2
#define VEMO_SHARE_KIND_SATA   0x4

/* VEMOShareSectionTypeGet */
#define VEMO_SHARE_SECTION_SHARE    0
#define VEMO_SHARE_SECTION_RESERVED 1

/*
 * A share: one heap block, this header followed by its strings (an absent
 * string is an empty one inside the block). Released with free().
 */
typedef struct _tag_VEMOSHARE_ {
    char *szName;
    char *szComment;
    char *szPath;         /* begins with "/" */
    char *szInvalidUsers; /* comma-separated users and "@groups" */
    char *szWriteList;
    char *szReadList;
    int fType;            /* VEMO_SHARE_GUEST_READ / _WRITE / VEMO_SHARE_NO_GUEST */
    int browseable;
    int ftpDisable;       /* VEMO_SHARE_FTP_* */
    int cbAlloc;
    int cbSize;
} VEMOSHARE, *PVEMOSHARE;

/* lock_smb shared (0x45): appends the names of shares of the kinds (1..7). */
int VEMOShareEnum(PSLIBSZLIST *ppList, int kindMask);

/* ---- Database level (the caller holds lock_smb) ---- */
int VEMOShareDBOpenFile(PVEMOBDB *ppDb, const char *szPath);
PVEMOBDB VEMOShareDBOpen(void);
int VEMOShareDBClose(PVEMOBDB pDb);
int VEMOShareDBCheckAndRebuild(PVEMOBDB *ppDb);
/* The next share of the walk into a grow-only block; -1 with
 * SLIB_ERR_DB_END at the end. */
int VEMOShareDBCursorGet(PVEMOBDB pDb, PVEMOSHARE *ppShare);
int VEMOShareDBSet(PVEMOBDB pDb, const char *szOldName, const VEMOSHARE *pShare);
int VEMOShareDBDelete(PVEMOBDB pDb, const char *szName);
/* 1 exists, 0 not (SLIB_ERR_NO_SUCH_SHARE). */
int VEMOShareDBCheckExists(PVEMOBDB pDb, const char *szKey, int cbKey);
/* Rewrites SZF_SMB_CONF from the store. */
int VEMOShareDBDump(PVEMOBDB pDb);

/* Building blocks. */
PVEMOSHARE VEMOShareAlloc(const VEMOSHARE *pShare);
int VEMOShareDBPack(const VEMOSHARE *pShare, void **ppRecord, unsigned int *pcbRecord);
int VEMOShareDBUnPack(const void *pRecord, unsigned int cbRecord, PVEMOSHARE *ppShare);
int VEMOShareSectionTypeGet(const char *szName);
int VEMOShareParseSectionName(const char *szLine, char *szBuf, int cbBuf);
/* 1 when the name passes the share name rules, 0 when it does not. */
int VEMOShareNameIsValid(const char *szName);

/*
 * The domain the appliance's file sharing belongs to, from the "global"
 * section of SZF_SMB_CONF: the "realm" when "security" is "ads", else the
 * "workgroup". szBuf is zeroed and receives at most cbBuf bytes of it (a
 * name of cbBuf bytes or more is not terminated). *pIsDomainMember is 1 when
 * "security" is "domain" or "ads", else 0; pIsRunning, when not null, gets
 * VEMOIsSambaRunning(). Returns 0, or -1 when the section, "security" or the
 * name's key is missing or the file cannot be read.
 */
int VEMOWinsQuery1(char *szBuf, int cbBuf, int *pIsDomainMember, int *pIsRunning);

/* 1 when "runsamba" of the system settings is "yes" (any case), read under
 * the shared settings lock; 0 otherwise, also when the lock cannot be had. */
int VEMOIsSambaRunning(void);

#ifdef __cplusplus
}
#endif

#endif
