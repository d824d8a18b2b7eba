/* Network interfaces, bonds and MTU settings. */
#ifndef SLIB_NET_H
#define SLIB_NET_H

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_VEMONETIFINFO_ {
    char szName[16];
    unsigned char hwAddr[6];
    char szIP[16];
    int linkState; /* 2 running, else 0 */
    int flags;     /* the kernel's interface flags */
} VEMONETIFINFO;

typedef struct _tag_VEMOETHINFO_ {
    int speed;  /* 10, 100, 1000 Mbit/s; -1 other */
    int duplex; /* 0 half, 1 full, -1 other */
    int mtu;    /* -1 when it cannot be read */
} VEMOETHINFO;

/* One bond ("link aggregation") of Ethernet ports. The record has no padding,
 * so two records compare with memcmp; clear it before filling it. */
#define VEMONET_MAX_SLAVES 8
typedef struct _tag_VEMONETLINKAGGR_ {
    char szName[16];   /* the bond interface, "bond0" */
    int mode;          /* VEMONET_LINKAGGR_* */
    int noPartner;     /* 802.3ad only: 1 when the link partner's MAC address is missing or all zero */
    int slaveCount;    /* 0 to VEMONET_MAX_SLAVES */
    char szSlaves[VEMONET_MAX_SLAVES][16]; /* sorted by strcmp, no duplicates */
} VEMONETLINKAGGR;

/* Aggregation modes. */
#define VEMONET_LINKAGGR_NONE          0 /* no slaves */
#define VEMONET_LINKAGGR_8023AD        1 /* IEEE 802.3ad dynamic link aggregation */
#define VEMONET_LINKAGGR_ALB           2 /* adaptive load balancing */
#define VEMONET_LINKAGGR_ACTIVE_BACKUP 3 /* active-backup */

/* Interface classes of VEMONetGetInterfaceInfo. */
#define VEMONET_CLASS_NOT_MASTER 1 /* up, not loopback, not point-to-point, not a bond master */
#define VEMONET_CLASS_NOT_SLAVE  2 /* up, not loopback, not point-to-point, not a bonding slave */
#define VEMONET_CLASS_UP         3 /* up, not loopback, not point-to-point */

int VEMONetGetInterfaceInfo(VEMONETIFINFO *pInfo, int capacity, int ifClass);
/* The bond's live state from the bonding driver: mode 0 and result 0 when it
 * has no slaves or does not exist. */
int VEMONetLinkAggrGet(const char *szBond, VEMONETLINKAGGR *pAggr);
/* Appends the slave names of the bond named in pAggr to *ppList; returns how
 * many, or -1 (0x0900 no such bond, 0x0A00 no slaves line). */
int VEMONetLinkAggrPhyGet(const VEMONETLINKAGGR *pAggr, PSLIBSZLIST *ppList);
/* Adds a slave in sorted position: 0, or -1 with 0xBD00 (full) or 0xBB00
 * (already there). */
int VEMONetLinkAggrOptSlaveAdd(VEMONETLINKAGGR *pAggr, const char *szSlave);
/* Makes the interface files describe pAggr and restarts networking; nothing
 * runs when the bond is in that state already. On failure every interface
 * file it touched is as it was. 0 or -1. */
int VEMONetLinkAggrSet(const VEMONETLINKAGGR *pAggr);

int VEMONetSetMTUValue(const char *szMTU, const char *szIfName);
int VEMONetConfSetMTUValue(const char *szMTU, const char *szIfName);
int VEMONetGetEthInfo(VEMOETHINFO *pInfo, const char *szIfName);
int VEMONetGetMTUSetting(const char *szIfName);
int VEMONetSetMTUEth(const char *szMTU, const char *szIfName);

/* Reads dotted text into four numbers (each with automatic base: "0x"
 * hexadecimal, a leading "0" octal); returns how many were read, 4 on
 * success. Texts longer than 31 characters never give four. */
int VEMONetSepIP(const char *szIP, unsigned int rgParts[4]);
/* 1 when szIP is an IPv4 address a host may carry (first number 1 to 223 but
 * not 127, last at most 254), else 0 with 0x1000 recorded. */
int VEMONetIsIPAddr(const char *szIP);

#ifdef __cplusplus
}
#endif

#endif
