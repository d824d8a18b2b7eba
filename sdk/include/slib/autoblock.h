/*
 * The auto-block rules and list, and the FTP server's chroot and host deny
 * lists.
 *
 * "/etc/vemoIPs.deny" is a sequence of 8-byte records without a header: the
 * time the address was blocked (seconds since 1970, unsigned 32 bits,
 * big-endian: the appliance's own byte order, kept on every host) and the
 * IPv4 address in network byte order. A record whose time or address is 0
 * is a hole. Every walk of the list holds an exclusive flock of the list
 * file; an addition replaces the file whole by rename while holding the
 * lock of the file it replaces (docs/autoblock.md).
 */
#ifndef SLIB_AUTOBLOCK_H
#define SLIB_AUTOBLOCK_H

#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_AUTOBLOCK_DENY  "/etc/vemoIPs.deny"
#define SZF_FTP_CHROOT_CONF "/usr/vemo/etc/ftpchroot.conf"
#define SZF_HOSTS_DENY      "/etc/hosts.deny"

/* Size of one record of the list. */
#define AUTOBLOCK_RECORD_SIZE 8

/* The rules, keys of "/etc/vemoinfo.conf". */
typedef struct _tag_VEMOAUTOBLOCKCONF_ {
    int attempts;    /* autoblock_attempts: failed logins that block */
    int minutes;     /* autoblock_attempt_min: within so many minutes */
    int expireDays;  /* autoblock_expriedday: 0 = blocks do not expire */
    int notify;      /* autoblock_notify: 1 = "yes" */
} VEMOAUTOBLOCKCONF;

/* Walk types of AutoBlockIMmapProcess. */
#define AUTOBLOCK_WALK_CALL       0 /* the caller's function for each record */
#define AUTOBLOCK_WALK_COPY_OTHER 1 /* copy records of other addresses to the output */
#define AUTOBLOCK_WALK_COPY_NOT_IN 2 /* copy records whose address is not in the array */
#define AUTOBLOCK_WALK_CLEAR      3 /* make a hole of the address's records, in place */
#define AUTOBLOCK_WALK_FIND       4 /* stop with a hit at the address's first record */

/*
 * Called for each live record of a type-0 walk with the record as stored
 * (8 bytes; writable when the mapping is) and the walk's address argument.
 * Returning 1 stops the walk with a hit; anything else goes on.
 */
typedef int (*AUTOBLOCKRECORDFN)(unsigned char *pRecord, const void *pArg);

typedef struct _tag_AUTOBLOCKMMAPARG_ {
    int prot;        /* mmap protection: PROT_READ, or PROT_READ | PROT_WRITE for type 3 */
    int mapFlags;    /* MAP_SHARED (type 3 needs it) or MAP_PRIVATE */
    int type;        /* AUTOBLOCK_WALK_* */
    int lockOp;      /* flock operation, e.g. LOCK_EX | LOCK_NB */
    int openFlags;   /* open flags of the list file */
    off_t size;      /* the list's size as the caller found it; must be > 0 */
    off_t offset;    /* byte offset at which the walk starts */
    time_t now;      /* the current time */
    time_t expire;   /* seconds a block lasts; 0 = forever */
    const char *szPath;
    AUTOBLOCKRECORDFN pfnRecord; /* type 0 */
} AUTOBLOCKMMAPARG;

/* The time of a stored record (big-endian on every host). */
static inline uint32_t AutoBlockRecordTime(const unsigned char *pRecord)
{
    return ((uint32_t)pRecord[0] << 24) | ((uint32_t)pRecord[1] << 16) | ((uint32_t)pRecord[2] << 8) |
           (uint32_t)pRecord[3];
}

/* The address of a stored record, in network byte order (as in_addr_t). */
static inline uint32_t AutoBlockRecordAddr(const unsigned char *pRecord)
{
    uint32_t addr;
    memcpy(&addr, pRecord + 4, sizeof addr);
    return addr;
}

int VEMOAutoBlockConfGet(VEMOAUTOBLOCKCONF *pConf);
int VEMOAutoBlockConfSet(const VEMOAUTOBLOCKCONF *pConf);
int VEMOAutoBlockIPAdd(const char *szIP);
/*
 * Walks the list file named in the arguments under its lock. pAddr points
 * to one address (uint32_t, network order) for types 1, 3 and 4, to a
 * zero-terminated array of them for type 2; type 0 hands it to the
 * caller's function. outFd receives the copied records of types 1 and 2.
 * 1 when the walk stopped at a hit, 0 when it ended, -1 on error.
 */
int AutoBlockIMmapProcess(const AUTOBLOCKMMAPARG *pArg, int outFd, const void *pAddr);
/* An open descriptor of szPath holding the flock lockOp, or -1. */
int AutoBlockFileOpen(const char *szPath, int openFlags, int lockOp);
void AutoBlockFileClose(int fd);
/* Sends SIGHUP to every running FTP server; the number signalled. */
int VEMOAutoBlockServicesHup(void);

int VEMOFTPAddChrootUser(const SLIBSZLIST *pList);
int VEMOFTPDeleteChrootUser(const SLIBSZLIST *pList);
int VEMOFTPEnumChrootUser(PSLIBSZLIST *ppList);
int ConnSecurityDenyIPEnum(PSLIBSZLIST *ppList);
int ConnSecurityDenyIPDelete(const SLIBSZLIST *pList);

#ifdef __cplusplus
}
#endif

#endif
