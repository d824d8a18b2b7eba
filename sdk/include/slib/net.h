/* Network interfaces, bonds and MTU settings. */
#ifndef SLIB_NET_H
#define SLIB_NET_H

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

/* Interface classes of VEMONetGetInterfaceInfo. */
#define VEMONET_CLASS_NOT_MASTER 1 /* up, not loopback, not point-to-point, not a bond master */
#define VEMONET_CLASS_NOT_SLAVE  2 /* up, not loopback, not point-to-point, not a bonding slave */
#define VEMONET_CLASS_UP         3 /* up, not loopback, not point-to-point */

int VEMONetGetInterfaceInfo(VEMONETIFINFO *pInfo, int capacity, int ifClass);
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
