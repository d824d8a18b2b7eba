// Empties a plain text log.
#include <unistd.h>

#include <cstdio>

#include "slib_module.h"
#include "slib/log.h"

extern "C" int SLIBErrorLogClear(const char *szPath)
{
    // Nothing to clear is not a failure for the callers.
    if (szPath == nullptr) return 0;
    std::FILE *log = std::fopen(szPath, "w");
    if (log == nullptr) return 0;
    std::fflush(log);
    ::fsync(::fileno(log));
    if (std::fclose(log) != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
