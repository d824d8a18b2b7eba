// Writes the default event log configuration.
#include <cstdio>

#include "owner/owner.h"
#include "slib_module.h"
#include "slib/log.h"

namespace {

struct Entry {
    const char *fileKey;
    const char *file;
    const char *sizeKey;
};

// Every class starts at 64 KiB, the system log included.
constexpr int kDefaultSize = 65536;
constexpr Entry kEntries[] = {
    {"syslogfile", "/var/log/vemosys.log", "syslogfilesize_MAX"},
    {"manlogfile", "/var/log/vemoman1.log", "manlogfilesize_MAX"},
    {"connlogfile", "/var/log/vemoconn.log", "connlogfilesize_MAX"},
    {"bkplogfile", "/var/log/vemobackup.log", "bkplogfilesize_MAX"},
    {"copylogfile", "/var/log/vemocopy.log", "copylogfilesize_MAX"},
    {"netbkplogfile", "/var/log/vemonetbkp.log", "netbkplogfilesize_MAX"},
    {"surlogfile", "/var/log/vemosur.log", "surlogfilesize_MAX"},
};

}  // namespace

extern "C" int VEMOLogSetLogConf(void)
{
    owner::UniqueFile conf(std::fopen(SZF_VEMOLOG_CONF, "w+"));
    if (!conf) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    for (const Entry &e : kEntries) {
        if (std::fprintf(conf.get(), "%s\t=\t\"%s\"\n", e.fileKey, e.file) < 0 ||
            std::fprintf(conf.get(), "%s\t=\t\"%d\"\n", e.sizeKey, kDefaultSize) < 0) {
            return -1;
        }
    }
    // The lines sit in the stream's buffer until here: a full disk shows now.
    return owner::CloseFile(conf) ? 0 : -1;
}
