// Tells the appliance's system daemon to re-read its settings (or whatever
// the signal means to it). A daemon that is not running is not an error for
// the caller: there is nobody to tell.
#include <signal.h>

#include "slib/exec.h"
#include "slib_module.h"

extern "C" void VEMOScemdSignal(int sig)
{
    const int pid = SLIBProcPidFileRead(SZF_SCEMD_PID);
    // 0 (no number) and -1 (no file) both mean no daemon to signal; kill
    // would read them as "our process group" and "every process".
    if (pid > 0) {
        kill(pid, sig);
    }
}
