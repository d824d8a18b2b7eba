/* Mail notification of the administrator, and the DDNS settings reader. */
#ifndef SLIB_MAIL_H
#define SLIB_MAIL_H

#include "slib/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The mail settings of "/etc/vemoinfo.conf"; the strings are owned copies. */
typedef struct _tag_VEMOMAILCONF_ {
    char *szServer; /* eventsmtp */
    int port;       /* eventport; 25 when absent or not a number */
    int auth;       /* eventauth */
    char *szUser;   /* eventuser */
    char *szPass;   /* eventpass */
    int secure;     /* eventusessl */
    char *szMail1;  /* eventmail1 */
    char *szMail2;  /* eventmail2 */
} VEMOMAILCONF;

/* One address of a message: the sender's has a display name, the
 * recipients' form a list. */
typedef struct _tag_VEMOSMTPADDR_ {
    char *szName;
    char *szAddr;
    struct _tag_VEMOSMTPADDR_ *pNext;
} VEMOSMTPADDR;

/* The message handed to the SMTP library "/lib/libvemosmtp.so". On the
 * appliance every field is one 32-bit word. */
typedef struct _tag_VEMOSMTP_ {
    char *szServer;
    int port;
    int auth;
    char *szUser; /* only with auth */
    char *szPass; /* only with auth */
    int secure;
    VEMOSMTPADDR *pTo;
    VEMOSMTPADDR *pFrom;
    char *szSubject; /* already encoded as "=?UTF-8?B?%s?=" */
    char *szBody;
    char *szHeaders; /* extra header lines, each ending in "\n" */
    void *reserved[2];
} VEMOSMTP;

typedef void (*VEMOSMTP_ERROR_CALLBACK)(const char *szError);

/* The SMTP library's entry points, looked up by these names:
 * "VEMOSMTPSendEmail" sends the record (the callback gets the failure text),
 * "VEMOSMTPFreeVEMOSMTP" frees every string and node the record holds (all
 * malloc'ed) and zeroes it, the record itself being the caller's, and
 * "SzBase64Encode" returns a malloc'ed Base64 text with padding, or null. */
typedef int (*VEMOSMTP_SEND_FN)(VEMOSMTP *pMsg, VEMOSMTP_ERROR_CALLBACK callback);
typedef void (*VEMOSMTP_FREE_FN)(VEMOSMTP *pMsg);
typedef char *(*VEMOSMTP_BASE64_FN)(const unsigned char *pData, int cbData);

/* One DDNS entry of "/etc/ddns.conf" (400 bytes). */
typedef struct _tag_VEMODDNSCONF_ {
    char szName[16];
    char szHostname[128];
    char szUsername[128];
    char szPasswd[128];
} VEMODDNSCONF;

/* Sending happens in a detached process; these return at once. */
void VEMOMailSendMessage(const char *szTag, PSLIBSZHASH pHash, const char *szTo, const VEMOMAILCONF *pConf);
void VEMOMailSendTo(const char *szTag, PSLIBSZHASH pHash, const char *szTo);
void VEMOMailSend(const char *szTag, PSLIBSZHASH pHash);
int VEMOMailGet(VEMOMAILCONF *pConf);
void VEMOMailFree(VEMOMAILCONF *pConf);
int VEMOMailFillSMTPStruct(VEMOSMTP *pMsg, const VEMOMAILCONF *pConf, const char *szFromName, const char *szTo);
/* The caller's hash is read, never changed: the standard placeholders go
 * into a copy. */
int VEMOMailReadByTagAndConvert(const char *szLang, const char *szTag, char *szSubject, int cbSubject, char *szBody,
                                int cbBody, PSLIBSZHASH pHash);
int VEMOMailTagConvert(const char *szFile, PSLIBSZHASH *ppHash);
void VEMOMailTrimTail(char *sz);
void VEMOMailSMTPErrorCallBack(const char *szError);
int VEMODDNSConfigGet(const char *szName, VEMODDNSCONF *pConf);

#ifdef __cplusplus
}
#endif

#endif
