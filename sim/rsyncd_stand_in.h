// The stand-in for the appliance's rsync daemon script
// "/usr/vemo/etc/rc.d/S84rsyncd.sh": Debian's rsync in daemon mode with the
// root's "/etc/rsyncd.conf" (sim/rsyncd_stand_in.cpp; docs/appliance.md).
#pragma once

#include <string>

namespace sim {

// Inside the root.
inline constexpr char kRsyncdScriptPath[] = "/usr/vemo/etc/rc.d/S84rsyncd.sh";
// Each call of the script, its arguments separated by blanks, one a line.
inline constexpr char kRsyncdCallsPath[] = "/.vemosim/S84rsyncd.calls";
// The daemon's pid file, whatever the configuration says.
inline constexpr char kRsyncdPidPath[] = "/var/run/rsyncd.pid";
// The daemon's own log, kept out of the captured system log.
inline constexpr char kRsyncdLogPath[] = "/var/log/rsyncd.log";

// Copies the stand-in into the root at kRsyncdScriptPath. Empty, or what failed.
std::string InstallRsyncdStandIn(const std::string &root);

}  // namespace sim
