/* Starting other programs, pid files, signalling the system daemon. */
#ifndef SLIB_EXEC_H
#define SLIB_EXEC_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SCEMD_PID "/var/run/scemd.pid"

/* Runs szPath with up to four arguments (ending at the first null), no shell. */
int SLIBCExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4);
int SLIBProcPidFileRead(const char *szPath);
void VEMOScemdSignal(int sig);
void SLIBPrintBanner(int year);

#ifdef __cplusplus
}
#endif

#endif
