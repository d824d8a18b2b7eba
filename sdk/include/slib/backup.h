/*
 * Backup sets and the rsync daemon's accounts.
 *
 * Local and network backup sets live in sectioned files, one section per
 * set: a header "[name]" and then one line per key, a tab, the key, "=" and
 * the value in double quotes. The files hold the backup server's password,
 * so a set file this library creates has mode 0600, and a rewrite keeps the
 * file's own mode.
 *
 * The rsync daemon that serves network backups takes its accounts from the
 * "auth users" line of "/etc/rsyncd.conf" and its secrets from
 * "/etc/rsyncd.secrets" ("name:secret" lines, mode 0640, owner 0, group 25
 * as rsync's strict modes want it). The device user "admin" is the rsync
 * account "root". docs/backup.md describes the files.
 */
#ifndef SLIB_BACKUP_H
#define SLIB_BACKUP_H

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BACKUP_TYPE_NETBKP   0
#define BACKUP_TYPE_LOCALBKP 1

#define SZF_NETBKP_CONF     "/etc/vemonetbkp.conf"
#define SZF_LOCALBKP_CONF   "/etc/vemolocalbkp.conf"
#define SZF_RSYNCD_CONF     "/etc/rsyncd.conf"
#define SZF_RSYNCD_SECRETS  "/etc/rsyncd.secrets"
#define SZF_RSYNCD_SCRIPT   "/usr/vemo/etc/rc.d/S84rsyncd.sh"

/* Operations of VEMONetBackupSetServerPasswd. */
#define NETBKP_OP_ADD    1
#define NETBKP_OP_CHANGE 2 /* a new secret, a new name, or both */
#define NETBKP_OP_REMOVE 3

/* Longest "name:secret" line of the secrets file, without its newline. */
#define NETBKP_SECRET_LINE_MAX 3089
/* Size of the buffer an "auth users" line must fit in, its zero included. */
#define NETBKP_AUTH_USERS_LINE_SIZE 128
/* Size of the encoder's buffer, the encoded text's zero included. */
#define BASE64_ONE_LINE_SIZE 2048
/* Size of a set name's buffer, its zero included. */
#define BACKUP_SET_NAME_SIZE 195

/* Destination types of a local set ("dest_type"). */
#define LOCALBKP_DEST_INTERNAL 0 /* "internal" */
#define LOCALBKP_DEST_USB      1 /* "usb" */
#define LOCALBKP_DEST_ESATA    2 /* "esata" */
#define LOCALBKP_DEST_USBBKP   3 /* "usbbkp" */
#define LOCALBKP_DEST_ESATABKP 4 /* "esatabkp" */

/*
 * One network backup set. A record from VEMONetBkpConfAlloc is one heap
 * block, its strings included; a record given to VEMONetBkpConfSetOne may
 * have null strings, written as the empty text.
 */
typedef struct _tag_VEMONETBKPCONF_ {
    int lastStatus;       /* last_bkp_status, -1 when missing */
    int ssh;              /* ssh */
    int blockBkp;         /* blockbkp */
    int incrBkp;          /* incrbkp */
    int serverType;       /* server_type, 1 when missing */
    char *szName;         /* the section name */
    char *szServer;       /* bkp_server */
    char *szServerAddr;   /* bkp_ip */
    char *szUser;         /* bkp_auth_user */
    char *szPassword;     /* server_pass */
    char *szLastTime;     /* last_bkp_time */
    char *szModule;       /* bkp_module */
    char *szPassword2;    /* server_pass2 */
    char *szShares;       /* bkp_shares */
    char *szApps;         /* bkp_apps */
} VEMONETBKPCONF;

/* One local backup set; the same ownership as VEMONETBKPCONF. */
typedef struct _tag_VEMOLOCALBKPCONF_ {
    int destType;         /* dest_type as LOCALBKP_DEST_*, -1 for any other text */
    int incrBkp;          /* incrbkp */
    char *szName;         /* the section name */
    char *szDestId;       /* dest_id */
    char *szDestShare;    /* dest_share */
    char *szShares;       /* bkp_shares */
    char *szApps;         /* bkp_apps */
    char *szLastTime;     /* last_bkp_time */
    char *szLastResult;   /* last_bkp_result */
} VEMOLOCALBKPCONF;

/* Number of section headers of a file; 0 when it does not exist; -1. */
int VEMOBackupConfSectionCount(const char *szFile);

/*
 * The sets of a type's file, in file order: *pppConf gets an array of
 * record pointers (VEMONETBKPCONF * or VEMOLOCALBKPCONF *), freed with
 * VEMOBackupConfFreeAll. Returns the count (0: no file or no sets, and no
 * array), or -1.
 */
int VEMOBackupConfGetAll(void ***pppConf, int type);
void VEMOBackupConfFreeAll(void **ppConf, int count, int type);

/* A record from a set's name and keys; null with 0x0D00 or 0x0200. */
VEMONETBKPCONF *VEMONetBkpConfAlloc(const char *szName, const SLIBSZHASH *pHash);
VEMOLOCALBKPCONF *VEMOLocalBkpConfAlloc(const char *szName, const SLIBSZHASH *pHash);

/*
 * Writes a set under its record's name: the section szOldName (when given
 * and there) is rewritten, keeping keys the record does not know; otherwise
 * the set is appended as a new section (the file made, mode 0600, when
 * missing). A name or value with a line break, a name with "]" or longer
 * than BACKUP_SET_NAME_SIZE - 1 bytes is refused (0x0D00). 0 or -1.
 */
int VEMONetBkpConfSetOne(const char *szOldName, const VEMONETBKPCONF *pConf);
int VEMOLocalBkpConfSetOne(const char *szOldName, const VEMOLOCALBKPCONF *pConf);

/*
 * Changes an rsync account: operation NETBKP_OP_ADD (new name and secret),
 * NETBKP_OP_CHANGE (old name, new name and secret), NETBKP_OP_REMOVE (old
 * name). Updates "/etc/rsyncd.conf" and "/etc/rsyncd.secrets" with the rsync
 * daemon stopped, and starts it again afterwards whatever the outcome. A
 * change whose lines would not fit is refused before any file changes
 * (0x0D00). 0 or -1.
 */
int VEMONetBackupSetServerPasswd(const char *szOldName, const char *szNewName, const char *szSecret, int op);
/* Removes the secrets line of an account. 0 or -1. */
int NetBackupDelSecret(const char *szName);
/* Copies an account's secret (of "root" for "admin"). 0 or -1 (0x0100 when
 * it does not fit the buffer). */
int VEMONetBackupGetServerPasswd(const char *szUser, char *szBuf, int cbBuf);

/* The password enciphered with crypt and the salt "qelt"; its length or -1. */
int VEMONetBkpCryptPass(const char *szPassword, char *szBuf, int cbBuf);
/* 1 for "root", "admin" and "rsync" (ignoring case), else 0. */
int VEMONetBkpIsServerAccount(const char *szName);

/*
 * Base64 of cbData bytes, in a buffer of the library valid until the next
 * call. Encoding stops before a group of three that begins with a zero
 * byte, so a text passed with its length plus one has its zero encoded when
 * its length is not a multiple of 3 ("ab" gives "YWIA"). Null for missing
 * input, or when the encoding would not fit BASE64_ONE_LINE_SIZE (0x0D00).
 */
char *SzBase64EncodeOneLine(const void *pData, int cbData);
/*
 * Decodes groups of four characters into pOut while *pcbOut has room
 * (bytes beyond it are dropped); *pcbOut becomes the number of bytes
 * written. Non-zero exactly when every character was consumed: "=" only in
 * the last group (in its third and fourth or its fourth place), no
 * character outside the alphabet, a length that is a multiple of 4.
 */
int Base64DecodeOneLine(const char *szText, int cchText, void *pOut, int *pcbOut);

#ifdef __cplusplus
}
#endif

#endif
