/*
 * The download service's settings and its scheduler.
 *
 * The settings are keys of "/etc/vemoinfo.conf" whose names begin with
 * "download_", each written as KEY="value". The service's scheduler keeps
 * its process id in "/var/run/scheduler.pid" and is signalled after a
 * change; only a process that runs the scheduler's program ("scheduler") is
 * ever signalled.
 */
#ifndef SLIB_GRABWELL_H
#define SLIB_GRABWELL_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SCHEDULER_PID "/var/run/scheduler.pid"

/* Values of btEncrypt. */
#define GRABWELL_BTENCRYPT_DISABLE 0 /* "disable" */
#define GRABWELL_BTENCRYPT_AUTO    1 /* "auto" */
#define GRABWELL_BTENCRYPT_ALWAYS  2 /* "always" */

/*
 * The settings record. Booleans are written "yes" (not 0) or "no", numbers
 * in decimal. A text field is read up to its zero or its end, whichever
 * comes first; a text holding a double quote, CR or LF is refused, since
 * it would end the value or the line and add keys of its own.
 */
typedef struct _tag_VEMOGRABWELLINFO_ {
    int enabled;             /* download_enabled (boolean) */
    char szWhen[12];         /* download_when */
    int order;               /* download_order: 1 "user", else "request" */
    int ulRate;              /* download_ul_rate */
    int dlRate;              /* download_dl_rate */
    int startPort;           /* download_start_port */
    int endPort;             /* download_end_port */
    int portMapEnabled;      /* download_port_map_enabled (boolean) */
    int seedingRatio;        /* download_seeding_ratio */
    int seedingInterval;     /* download_seeding_interval */
    int enableDht;           /* download_enable_dht (boolean) */
    int dhtPort;             /* download_dhtport */
    int btMaxPeers;          /* download_btmaxpeers */
    int btEncrypt;           /* download_btencrypt: GRABWELL_BTENCRYPT_*; any other value is refused */
    int maxTasks;            /* download_maxtasks */
    int enableAmule;         /* download_enable_amule (boolean) */
    int amuleUlRate;         /* download_amule_ul_rate */
    int amuleDlRate;         /* download_amule_dl_rate */
    int amuleTcpPort;        /* download_amule_tcp_port */
    int amuleUdpPort;        /* download_amule_udp_port */
    int amuleMaxConn;        /* download_amule_max_conn */
    int amuleAutoConnect;    /* download_amule_auto_connect */
    int amuleObfuscation;    /* download_amule_enable_obfuscation */
    int amuleOutgoingObfuscation; /* download_amule_outgoing_obfuscation */
    int amuleOnlyObfuscation;     /* download_amule_only_obfuscation */
    int amuleAutoUpdateServer;    /* download_amule_auto_update_server */
    int ftpMaxEnable;        /* download_ftpmax_enable (boolean) */
    int ftpMax;              /* download_ftpmax */
    int emailNotification;   /* download_email_notification */
    char szRapidshareUser[64];     /* download_rapidshare_user */
    char szRapidsharePassword[32]; /* download_rapidshare_password */
    char szNzbServer[64];    /* download_nzb_server */
    int nzbPort;             /* download_nzb_port */
    int nzbAuth;             /* download_nzb_auth (boolean) */
    char szNzbUser[64];      /* download_nzb_user */
    char szNzbPassword[32];  /* download_nzb_password */
    int nzbNumConn;          /* download_nzb_numconn */
} VEMOGRABWELLINFO;

/* Writes every key, in a fixed order, under the settings lock, then sends
 * the scheduler SIGHUP. 0, or -1: 0x0D00 for a refused record (nothing
 * written); a key that cannot be written (or an encryption value that is
 * none of the three) stops the call, and the keys before it stay written. */
int VEMOGrabwellInfoSet(const VEMOGRABWELLINFO *pInfo);
/* Sends sig to the scheduler. 0 also when there is no pid file, when the
 * process has ended, and when the pid file names a process that is not the
 * scheduler (pid 0 or 1, the caller, another program), which is then left
 * alone; -1 when the pid file cannot be read or the signal cannot be sent. */
int VEMOGrabwellSchedulerSignal(int sig);

#ifdef __cplusplus
}
#endif

#endif
