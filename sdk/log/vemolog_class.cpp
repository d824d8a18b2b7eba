// Which file and which size limit belong to an event log class.
#include <sys/stat.h>

#include <cerrno>
#include <iterator>

#include "slib_module.h"
#include "slib/file.h"
#include "vemolog_internal.h"

namespace slib_vemolog {

namespace {

// Class 4 once had a log of its own and is refused now; class 2 shares the
// system log of class 1.
constexpr ClassInfo kClasses[] = {
    {"syslogfile", "syslogfilesize_MAX", "/var/log/vemosys.log", 131072},
    {"syslogfile", "syslogfilesize_MAX", "/var/log/vemosys.log", 131072},
    {"connlogfile", "connlogfilesize_MAX", "/var/log/vemoconn.log", 65536},
    {nullptr, nullptr, nullptr, 0},
    {"bkplogfile", "bkplogfilesize_MAX", "/var/log/vemobackup.log", 65536},
    {"copylogfile", "copylogfilesize_MAX", "/var/log/vemocopy.log", 65536},
    {"netbkplogfile", "netbkplogfilesize_MAX", "/var/log/vemonetbkp.log", 65536},
    {"surlogfile", "surlogfilesize_MAX", "/var/log/vemosur.log", 65536},
};

// The configuration keeps paths in a 32-byte field.
constexpr int kPathField = 32;

}  // namespace

const ClassInfo *ClassOf(int logClass)
{
    if (logClass < 1 || logClass > static_cast<int>(std::size(kClasses))) return nullptr;
    const ClassInfo &info = kClasses[logClass - 1];
    return info.fileKey != nullptr ? &info : nullptr;
}

bool ResolveLogPath(const ClassInfo &info, std::string &path)
{
    struct stat st{};
    if (::stat(SZF_VEMOLOG_CONF, &st) != 0 && errno == ENOENT) {
        path = info.defaultFile;
        return true;
    }
    char value[kPathField] = {};
    const int rc = SLIBFileGetKeyValue(SZF_VEMOLOG_CONF, info.fileKey, value, sizeof value, 0);
    if (rc < 0) {
        // Writing the events of a configured file somewhere else would hide
        // them where nobody looks; refuse instead.
        SLIB_LOG("cannot read %s of %s, vemoerr=0x%04X", info.fileKey, SZF_VEMOLOG_CONF, SLIBErrGet());
        return false;
    }
    path = rc > 0 ? value : info.defaultFile;
    return true;
}

}  // namespace slib_vemolog
