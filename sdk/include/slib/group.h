/*
 * Group database: the twin of the user database (slib/user.h) for
 * "/etc/group" and "/etc/group_desc". B-tree caches under "/tmp" answer
 * lookups by group name and id and list members; the database is the only
 * writer of the two group files, which it rewrites whole.
 *
 * Group names are case-insensitive keys (SLIBUnicodeUTF8StrUpper). "users"
 * is the group of all local users and cannot be changed here; "smmsp" (gid
 * 25) follows the backup-server accounts (VEMOSmmspGroupSet). Local groups
 * that users create have ids from 65536 to 95536; ids of 65535 and below
 * are system groups, which are never deleted.
 *
 * Results: 0 on success, -1 with the library error code set, unless an
 * operation says otherwise. Locks of slib/file.h, 5 seconds.
 */
#ifndef SLIB_GROUP_H
#define SLIB_GROUP_H

#include <grp.h>
#include <stdio.h>

#include "slib/bdb.h"
#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_GROUP          "/etc/group"
#define SZF_GROUP_DESC     "/etc/group_desc"
#define SZF_GROUP_TMP      "/etc/group_tmp"
#define SZF_GROUP_DESC_TMP "/etc/group_desc.tmp"
#define SZF_DOMAIN_GROUP   "/usr/vemo/etc/private/domain_group"

#define SZD_GROUP_DB       "/tmp/.db.group"
#define SZD_GROUP_DB_TMP   "/tmp/.db.group.tmp"
#define SZ_GROUP_DB_NAME   ".name.0942"
#define SZ_GROUP_DB_GID    ".id.0942"
#define SZ_GROUP_DB_DESC   ".desc.0942"

/* The gid store's marker: the group id handed out last (4 bytes). */
#define SZK_GROUP_DB_CURRENT_GID "#CURRENT_GID"
#define CBK_GROUP_DB_CURRENT_GID 12
/* The gid index line that begins a rewritten "/etc/group". */
#define SZ_GROUP_GID_INDEX "_@GID__INDEX@_"
#define VEMO_GROUP_GID_FIRST  65536
#define VEMO_GROUP_GID_LAST   95536
#define VEMO_GROUP_SYSTEM_GID_MAX 65535

#define SZ_GROUP_USERS    "users"
#define SZ_GROUP_SMMSP    "smmsp"
#define VEMO_GROUP_SMMSP_GID 25

#define VEMO_GROUP_NAME_MAX_CHARS 15

/* Kind mask of the walks. */
#define VEMO_GROUP_KIND_LOCAL  0x1
#define VEMO_GROUP_KIND_DOMAIN 0x2

/* VEMOGROUP.type */
#define VEMO_GROUP_TYPE_NONE   0
#define VEMO_GROUP_TYPE_LOCAL  1
#define VEMO_GROUP_TYPE_DOMAIN 2

/* VEMOSmmspGroupSet operations. */
#define VEMO_SMMSP_ADD    1
#define VEMO_SMMSP_MODIFY 2
#define VEMO_SMMSP_DELETE 3

/*
 * A group record: one heap block, this header, then the null-terminated
 * member array, then the strings. Released with free(); passed again, it is
 * reused and grown. VEMOGroupSet also takes a caller's own structure of
 * which it reads only the first three fields.
 */
typedef struct _tag_VEMOGROUP_ {
    char *szName;
    int gid;              /* -1 on write: choose one */
    char **ppszMember;    /* null-terminated; "nobody" and empty names dropped */
    int type;             /* VEMO_GROUP_TYPE_* */
    int cbAlloc;
} VEMOGROUP, *PVEMOGROUP;

/* The three stores of one open set, in this order. */
typedef struct _tag_VEMOGROUPDB_ {
    PVEMOBDB pGRPName; /* NAME + NUL -> group line + NUL (and domain groups) */
    PVEMOBDB pGRPGID;  /* "%06d" gid + NUL -> NAME + NUL, duplicate keys */
    PVEMOBDB pGRPDesc; /* NAME + NUL -> group_desc line + NUL */
} VEMOGROUPDB, *PVEMOGROUPDB;

/* ---- Operations for the rest of the system ---- */

/* Lock_pw and lock_gr shared (0x35). SLIB_ERR_NO_SUCH_GROUP. */
int VEMOGroupGet(const char *szName, PVEMOGROUP *ppGroup);
/* Lock_pw, lock_gr, lock_smb exclusive (0x76). szOldName null creates;
 * otherwise updates (same name) or renames, carrying "@old" into the share
 * lists. */
int VEMOGroupSet(const char *szOldName, const VEMOGROUP *pGroup);
/* Adds (new), renames (old -> new) or removes (old) a member of "smmsp",
 * creating the group when it is missing. */
int VEMOSmmspGroupSet(const char *szOld, const char *szNew, int op);
/* Appends the group's valid members ("users": every local user). */
int VEMOGroupListMember(const char *szGroup, PSLIBSZLIST *ppList);
/* A new record from a group line, or null. */
PVEMOGROUP VEMOGroupAlloc(const char *szLine);
/* Assembles a record in *ppGroup (grown as needed) from a name, an id and a
 * null-terminated member array. */
int VEMOGroupAlloc2(PVEMOGROUP *ppGroup, const char *szName, int gid, const char *const *rgszMembers);
/* Fills the POSIX group record: name, password "x", id and the member
 * array, pointing into pGroup. */
int VEMOGroupToUnixGroup(const VEMOGROUP *pGroup, struct group *pOut);
/* 1 when the name passes the group name rules, 0 when it does not. */
int VEMOGroupNameIsValid(const char *szName);

/* ---- Database level (the caller holds the locks) ---- */

int VEMOGroupDBOpenFile(PVEMOGROUPDB *ppDb, const char *szBase);
PVEMOGROUPDB VEMOGroupDBOpen(void);
int VEMOGroupDBClose(PVEMOGROUPDB pDb);
int VEMOGroupDBCheckAndRebuild(PVEMOGROUPDB *ppDb);
int VEMOGroupDBRebuild(void);
int VEMOGroupDBBuild(PVEMOGROUPDB pDb);
/* Null streams are opened here from the files' names. */
int VEMOGroupDbConfSyncTimeSet(PVEMOGROUPDB pDb, FILE *pGroup, FILE *pGroupDesc);
int VEMOGroupDBCheckExists(PVEMOGROUPDB pDb, const char *szKey, int cbKey, char *szName, int cbName);
/* The next group of the walk of the kinds in kindMask (system groups only
 * with includeSystem); -1 with SLIB_ERR_DB_END at the end. */
int VEMOGroupDBGetByCursor(PVEMOGROUPDB pDb, PVEMOGROUP *ppGroup, int kindMask, int includeSystem);
int VEMOGroupDBSet(PVEMOGROUPDB pDb, const char *szOldKey, int cbOldKey, const VEMOGROUP *pGroup);
int VEMOGroupDBDelete(PVEMOGROUPDB pDb, const char *szKey);
int VEMOGroupDBDump(PVEMOGROUPDB pDb);
/* A free group id, or -1 (SLIB_ERR_NO_FREE_GID). */
int VEMOGroupGetFreeGid(PVEMOGROUPDB pDb);
int VEMOGroupDBUnpack(const char *szLine, PVEMOGROUP *ppGroup);
/* The group line of a POSIX record, members reduced to valid users; its
 * length plus 1, or -1. */
int VEMOGroupDBPackFromUnix(const struct group *pGroup, char **pszBuf, unsigned int *pcbBuf);

#ifdef __cplusplus
}
#endif

#endif
