/* File sharing: the domain state of the file-sharing configuration. */
#ifndef SLIB_SHARE_H
#define SLIB_SHARE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SMB_CONF "/usr/vemo/etc/smb.conf"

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
