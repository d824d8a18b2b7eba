/*
 * User database: the appliance's accounts, answered from B-tree caches
 * (slib/bdb.h) of "/etc/passwd", "/etc/shadow", "/etc/vemouser.conf" and
 * "/usr/vemo/etc/private/smbpasswd", plus the domain members of
 * "/usr/vemo/etc/private/domain_user" while the appliance is a member of a
 * file-sharing domain.
 *
 * Names are case-insensitive: every key is the name upper-cased with
 * SLIBUnicodeUTF8StrUpper. A name holding a backslash ("DOMAIN\user") is a
 * domain account; every other name is local.
 *
 * The cache is five files, "/tmp/.db.user" followed by a suffix. A set is
 * current while all five exist, are at least 8192 bytes, are not marked
 * deprecated, and each text file's modification time equals the sync time
 * its store recorded. Any other change of a text file makes the next check
 * build a complete new set and rename it over the live one; processes
 * holding the replaced files learn it from the deprecation marker (and from
 * the path naming another file than the one they hold) and open the set
 * again.
 *
 * Results: 0 on success, -1 with the library error code set (slib/err.h),
 * unless an operation says otherwise. The read operations take lock_pw
 * shared (SLIB_LOCK_PW | SLIB_LOCK_SHARED, 5 seconds: SLIB_ERR_LOCK when it
 * is not had in time) and release it before they return; the database-level
 * operations take no lock (their caller holds it).
 */
#ifndef SLIB_USER_H
#define SLIB_USER_H

#include "slib/bdb.h"
#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_PASSWD          "/etc/passwd"
#define SZF_SHADOW          "/etc/shadow"
#define SZF_VEMOUSER_CONF   "/etc/vemouser.conf"
#define SZF_SMBPASSWD       "/usr/vemo/etc/private/smbpasswd"
#define SZF_DOMAIN_USER     "/usr/vemo/etc/private/domain_user"
#define SZF_VEMOLOGSET1     "/usr/vemo/bin/vemologset1"

/* The live cache set and the name a rebuild builds under. */
#define SZD_USER_DB         "/tmp/.db.user"
#define SZD_USER_DB_TMP     "/tmp/.db.user.tmp"
#define SZ_USER_DB_NAME     ".name.0942"
#define SZ_USER_DB_UID      ".uid.0942"
#define SZ_USER_DB_SMB      ".smb.0942"
#define SZ_USER_DB_MISC     ".misc.0942"
#define SZ_USER_DB_SHADOW   ".shadow.0942"

/* Below this size a cache file cannot hold a finished set: rebuild it. */
#define VEMO_USER_DB_MIN_SIZE 8192

/* The uid store's marker: the user id handed out last (4 bytes). */
#define SZK_USER_DB_CURRENT_UID "#CURRENT_UID"
#define CBK_USER_DB_CURRENT_UID 12
/* The uid index line of "/etc/vemouser.conf": "#$_@UID__INDEX@_$<uid>$". */
#define SZ_USER_UID_INDEX   "_@UID__INDEX@_"
#define VEMO_USER_UID_FIRST 1024
#define VEMO_USER_UID_LAST  3072

#define SZD_USER_HOMES        "/var/services/homes"
#define SZ_USER_DEFAULT_SHELL "/bin/csh"
#define VEMO_USER_DEFAULT_GID 100
#define VEMO_USER_GUEST_UID   1025

/* Name rules. */
#define VEMO_USER_NAME_MAX_CHARS 64
/* Upper-cased names longer than this buffer cannot be stored. */
#define VEMO_USER_KEY_BUF 492

/* Kind mask of the enumerations. */
#define VEMO_USER_KIND_LOCAL       0x1
#define VEMO_USER_KIND_DOMAIN      0x2
#define VEMO_USER_KIND_DOMAIN_USED 0x4 /* first the domain users the shares' write lists name */

/* VEMOUSER.type */
#define VEMO_USER_TYPE_NONE   0
#define VEMO_USER_TYPE_LOCAL  1
#define VEMO_USER_TYPE_DOMAIN 2

/* VEMOUSER.privilege of the accounts that have no line of their own. */
#define VEMO_USER_PRIVILEGE_ADMIN  31
#define VEMO_USER_PRIVILEGE_DOMAIN 3

/*
 * A user record: one heap block, this header followed by the strings it
 * points to. Every string pointer of a record handed out is non-null (an
 * absent string is an empty string inside the block). Released with free();
 * passing the same block again reuses and grows it (cbAlloc is its size).
 */
typedef struct _tag_VEMOUSER_ {
    char *szName;       /* as stored, in its own letter case */
    char *szPasswd;     /* read: the shadow hash (empty for domain accounts) */
    int uid;
    int gid;
    char *szDesc;       /* unescaped */
    char *szHome;
    char *szShell;
    int expire;         /* shadow expiry day; -1 for none and for domain accounts */
    int noChangePasswd; /* 1: the user may not change the password */
    char *szMail;
    int type;           /* VEMO_USER_TYPE_* */
    int privilege;
    int cbAlloc;
} VEMOUSER, *PVEMOUSER;

/* The five stores of one open set, in this order. */
typedef struct _tag_VEMOUSERDB_ {
    PVEMOBDB pPWDName;    /* NAME + NUL -> passwd line + NUL (and domain members) */
    PVEMOBDB pPWDUID;     /* "%06d" uid + NUL -> NAME + NUL, duplicate keys */
    PVEMOBDB pPWDSMB;     /* NAME + NUL -> smbpasswd line + NUL */
    PVEMOBDB pPWDVemoser; /* NAME + NUL -> vemouser.conf line + NUL */
    PVEMOBDB pPWDShadow;  /* NAME + NUL -> shadow line + NUL */
} VEMOUSERDB, *PVEMOUSERDB;

/* A node of VEMOLocalUserInfoEnum's list; szName is the node's own heap copy. */
typedef struct _tag_VEMOLOCALUSERINFO_ {
    int uid;
    int gid;
    char *szName;
    struct _tag_VEMOLOCALUSERINFO_ *next;
} VEMOLOCALUSERINFO, *PVEMOLOCALUSERINFO;

/* The group database's handle (slib/group.h). */
struct _tag_VEMOGROUPDB_;

/* ---- Operations for the rest of the system (lock_pw shared) ---- */

/* The account of that name (any letter case); SLIB_ERR_NO_SUCH_USER. */
int VEMOUserGet(const char *szName, PVEMOUSER *ppUser);
/* The first name indexed under uid; SLIB_ERR_NO_SUCH_USER. */
int VEMOUserGetByUid(int uid, PVEMOUSER *ppUser);
/* The LM and NT fields of the account's smbpasswd line; both buffers must be
 * exactly 33 bytes (SLIB_ERR_BAD_PARAMETER otherwise). */
int VEMOUserGetSmbPasswd(const char *szName, char *szLM, int cbLM, char *szNT, int cbNT);
/* The local accounts as nodes (in the order of their upper-cased names);
 * the number listed, or -1 (the nodes gathered so far stay in *ppHead). */
int VEMOLocalUserInfoEnum(PVEMOLOCALUSERINFO *ppHead);
/* Frees every node and its name; *ppHead becomes null. */
void VEMOLocalUserInfoFree(PVEMOLOCALUSERINFO *ppHead);
/* Pushes the names of the kinds in kindMask onto *ppList; the number added,
 * or -1 (names added so far stay). */
int VEMOUserEnum(PSLIBSZLIST *ppList, int kindMask);
/* The number of accounts of those kinds, or -1. */
int VEMOUserTotalNum(int kindMask);
/* The domain users the shares' write lists name (directly or through a
 * group), each once, pushed onto *ppList; the number pushed, or -1. Reads
 * the share database under lock_smb shared. */
int VEMOUserPushDomainUserUsed(PSLIBSZLIST *ppList);

/*
 * The names of rgszNames (null-terminated) that are accounts, in their
 * stored spelling, joined with "," into the grow-only buffer *pszBuf of
 * *pcbBuf bytes: "nobody" and repeated names left out, domain names only
 * while the appliance is a domain member whose file sharing runs, and
 * domain names taken as given while the domain entries are stale. Takes no
 * lock: the caller holds lock_pw.
 */
int VEMOUserGetValidUserList(const char *const *rgszNames, char **pszBuf, unsigned int *pcbBuf);
/* The same for a comma-separated text against an open user database; group
 * entries ("@name") need a group database. */
int VEMOUserGetValidUserList2(const char *szNames, char **pszBuf, unsigned int *pcbBuf,
                              struct _tag_VEMOGROUPDB_ *pGroupDb, PVEMOUSERDB pUserDb);

/* 1 when the name passes the account name rules, 0 when it does not. */
int VEMOUserNameIsValid(const char *szName);

/* ---- Account changes ---- */

/*
 * Creates (null old name), updates or renames one local account: a batch
 * of one. The caller's record is read, never changed.
 */
int VEMOUserSet(const char *szOldName, PVEMOUSER pUser);
/*
 * A batch of count changes (rgszOldName[i] null creates rgpUser[i]) under
 * lock_pw, lock_gr and lock_smb exclusive: every item goes into the cache,
 * a failed item leaves its account as it was and does not stop the others,
 * the account files are written once, then renames are carried into the
 * group and share lists, the home folders, the FTP chroot list and the
 * backup-server account. A user or group id of -1 is chosen (a new free
 * id, the old account's id, the group 100). -1 when no item succeeded or
 * the files or the FTP chroot list could not be written. Signal 47 goes to
 * the process of "/var/run/scemd.pid" after the unlock, on every path.
 */
int VEMOUserSetMulti(const char *const *rgszOldName, PVEMOUSER *rgpUser, int count);
/*
 * Sets, under lock_pw exclusive, the shadow hash and the LM and NT hashes
 * (32 hex digits each) of the accounts named by the records; hashes that
 * could end a field or a line are refused (SLIB_ERR_BAD_PARAMETER) and the
 * item skipped. -1 when no account's file-sharing line was set.
 */
int VEMOUserSetPasswd(PVEMOUSER *rgpUser, const char *const *rgszHash, const char *const *rgszLM,
                      const char *const *rgszNT, int count);

/* ---- Rename follow-ups (the caller holds lock_pw, lock_gr and lock_smb) ---- */

/*
 * The comma list szList with every entry whose upper-cased text is a key of
 * pRename (old upper-cased name -> new name) replaced by the new name: 1 with
 * the rewritten list in szOut (cbOut bytes; entries joined with ",", empty
 * entries dropped), 0 when no entry was renamed (szOut not written), -1.
 */
int VEMOUserModifyListConfig(const char *szList, char *szOut, int cbOut, const SLIBSZHASH *pRename);
/* The renames of pRename carried into every group's member list; the group
 * files are rewritten only when a group changed. */
int VEMOUserModifyGroup(const SLIBSZHASH *pRename);
/* The renames of pRename carried into the three user lists of every share;
 * the file-sharing configuration is rewritten only when a share changed. */
int VEMOUserModifySmbConf(const SLIBSZHASH *pRename);

/* ---- Database level (the caller holds lock_pw) ---- */

/*
 * Opens the set at szBase into *ppDb: 0 when all five files were there and
 * opened, 1 when some were missing or unusable and a complete set was built
 * and opened, -1 on failure (*ppDb unchanged). A handle already in *ppDb is
 * closed when it is replaced.
 */
int VEMOUserDBOpenFile(PVEMOUSERDB *ppDb, const char *szBase);
/* The live set, checked against the text files (rebuilt when stale); null on failure. */
PVEMOUSERDB VEMOUserDBOpen(void);
/* Closes the five stores and frees the handle; -1 when a store's close failed. */
int VEMOUserDBClose(PVEMOUSERDB pDb);
/* 0 current, 1 the handle was replaced by a reopened (perhaps rebuilt) set, -1. */
int VEMOUserDBCheckAndRebuild(PVEMOUSERDB *ppDb);
/* Builds a complete new set from the text files and renames it over the live one. */
int VEMOUserDBRebuild(void);
/* Fills the (empty) stores of an open set from the text files. */
int VEMOUserDBBuild(PVEMOUSERDB pDb);
/* Records each text file's modification time as its stores' sync time. */
int VEMOUserDbConfSyncTimeSet(PVEMOUSERDB pDb);
/* The record under an upper-cased name. */
int VEMOUserDBGet(PVEMOUSERDB pDb, const char *szKey, PVEMOUSER *ppUser);
/* 1 when the upper-cased name (cbKey bytes without the NUL) is an account,
 * its stored name copied into szName (cbName bytes) when given; else 0. */
int VEMOUserDBCheckExists(PVEMOUSERDB pDb, const char *szKey, int cbKey, char *szName, int cbName);

/* The passwd line of a record into a grow-only buffer; its length plus 1, or -1. */
int VEMOUserDBPack(const VEMOUSER *pUser, char **pszBuf, unsigned int *pcbBuf);
/* A passwd line split into its 7 fields, a shadow line into its 9 (SLIB_ERR_FORMAT). */
int VEMOUserDBUnpack(const char *szLine, PSLIBSZLIST *ppFields);
int VEMOUserDBUnpackShadow(const char *szLine, PSLIBSZLIST *ppFields);
/* Assembles a record block in *ppUser (grown as needed); null strings are empty. */
int VEMOUserAlloc(PVEMOUSER *ppUser, const char *szName, const char *szPasswd, int uid, int gid,
                  const char *szDesc, const char *szHome, const char *szShell, int expire, int noChangePasswd,
                  const char *szMail, int privilege);

/*
 * Database-level writes (the caller holds lock_pw exclusive and the set
 * opened with VEMOUserDBOpen). The stores are changed in place; the first
 * change of a batch marks the set as not matching its files, and
 * VEMOUserDBDump, which ends every batch, marks it current again: a batch
 * cut short is rebuilt from the files by the next reader.
 */
/* A free user id from 1024 to 3072 after "#CURRENT_UID" (wrapping round
 * once), or -1 (SLIB_ERR_NO_FREE_UID). */
int VEMOUserGetFreeUid(PVEMOUSERDB pDb);
/* Removes the account of the upper-cased name from the five stores, its uid
 * index record only (another name may share the id). Accounts of ids up to
 * 1024 (1025 with guest access) are refused with SLIB_ERR_USER_SYSTEM. */
int VEMOUserDBDelete(PVEMOUSERDB pDb, const char *szKey);
/* Stores pUser, replacing the account of szOldKey (cbOldKey bytes, or null
 * to create). Refused before any store changes: names of only dots
 * (SLIB_ERR_USER_NAME), a line break in any text or ':' in home, shell or
 * mail (SLIB_ERR_BAD_PARAMETER), a name or a new id another account holds
 * (SLIB_ERR_USER_EXISTS), a system account under another key
 * (SLIB_ERR_USER_SYSTEM). */
int VEMOUserDBSet(PVEMOUSERDB pDb, const char *szOldKey, int cbOldKey, PVEMOUSER pUser);
/* Rewrites "/etc/passwd", "/etc/shadow", "/etc/vemouser.conf" and
 * "/usr/vemo/etc/private/smbpasswd" whole from the set (each local account in
 * the order of its id), then records their times as the set's sync times. */
int VEMOUserDBDump(PVEMOUSERDB pDb);

#ifdef __cplusplus
}
#endif

#endif
