// Empties a plain text log.
#include <unistd.h>

#include <cstdio>

#include "owner/owner.h"
#include "slib_module.h"
#include "slib/log.h"

extern "C" int SLIBErrorLogClear(const char *szPath)
{
    // Nothing to clear is not a failure for the callers.
    if (szPath == nullptr) return 0;
    owner::UniqueFile log(std::fopen(szPath, "w"));
    if (!log) return 0;
    std::fflush(log.get());
    ::fsync(::fileno(log.get()));
    if (!owner::CloseFile(log)) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
