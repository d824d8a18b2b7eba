// Writes the default event log configuration.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "slib_module.h"
#include "slib/durable.h"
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
    std::string text;
    for (const Entry &e : kEntries) {
        char line[128];
        std::snprintf(line, sizeof line, "%s\t=\t\"%s\"\n%s\t=\t\"%d\"\n", e.fileKey, e.file, e.sizeKey,
                      kDefaultSize);
        text += line;
    }
    // Durably, as every settings file: created in place and never synced,
    // a power cut could leave it empty, and every class would then go
    // unshrunk. Readable as the file made with fopen was.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!slib::WriteFileDurably(SZF_VEMOLOG_CONF, text.data(), text.size(), 0666 & ~mask)) {
        // A file that cannot be made (or put in place) has its code; lines
        // that cannot be written have none of their own, as before.
        const bool writing = errno == EFBIG || errno == ENOSPC || errno == EIO || errno == EDQUOT;
        if (!writing) SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    return 0;
}
