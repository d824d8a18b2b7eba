// What the virtual appliance's stand-ins for the box's service scripts
// ("/etc/rc.network", "/usr/vemo/etc/rc.d/S84rsyncd.sh") share: each call is
// recorded as one line of its calls file (the arguments separated by
// blanks), and a setting "<prefix>.fail.<action>" (an exit status, 1 to 255)
// makes that action fail without changing anything.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "shim/config.h"

namespace sim {

inline bool RecordScriptCall(const char *callsPath, int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    line += '\n';
    const int fd = ::open(callsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written;
}

// The exit status the settings give the action, or 0 when it is to run.
inline int ScriptFailure(const vemosim::Config &settings, const char *prefix, const std::string &action)
{
    long long status = 0;
    if (settings.Integer((std::string(prefix) + ".fail." + action).c_str(), &status) && status > 0 && status < 256) {
        return static_cast<int>(status);
    }
    return 0;
}

}  // namespace sim
