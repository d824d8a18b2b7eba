// Tells the FTP server to read its settings again (SIGHUP).
//
// The FTP server's processes are found in /proc, without a shell: a process
// is the FTP server when the program it runs is a file named "ftpd" (the
// name a process gives itself or its argv[0] neither hides nor imitates
// one). Process 0 and 1 and this process are never signalled, whatever they
// run, and a pid reused between the check and the signal is never signalled
// (daemon_signal.h).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "daemon_signal.h"
#include "owner/owner.h"
#include "slib/autoblock.h"
#include "slib_module.h"

namespace {

// A /proc entry that names a process: decimal digits only.
pid_t PidOf(const char *name)
{
    if (*name < '1' || *name > '9') return 0;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(name, &end, 10);
    if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

extern "C" int VEMOAutoBlockServicesHup(void)
{
    int signalled = 0;
    const owner::UniqueDir proc(::opendir("/proc"));
    if (proc) {
        while (const dirent *entry = ::readdir(proc.get())) {
            const pid_t pid = PidOf(entry->d_name);
            if (pid != 0 && slib::SignalDaemon(pid, SIGHUP, {"ftpd"}) == slib::DaemonSignal::kSent) ++signalled;
        }
    }
    if (signalled == 0) SLIB_LOG("Failed to hup ftpd");
    return signalled;
}
