// Appends one line to a plain text log.
#include <unistd.h>

#include <cstdio>

#include "owner/owner.h"
#include "slib_module.h"
#include "slib/log.h"

extern "C" int SLIBErrorLogSet(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueFile log(std::fopen(szPath, "a+"));
    if (!log) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    if (std::fputs(szText, log.get()) < 0 || std::fputc('\n', log.get()) == EOF) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    // The line must survive a power cut right after the call.
    if (std::fflush(log.get()) != 0 || ::fsync(::fileno(log.get())) != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    if (!owner::CloseFile(log)) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
