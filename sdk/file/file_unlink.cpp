// Removes a file: unlink(2)'s own result. A failure records no library code;
// errno tells why (ENOENT for a file that is not there, EISDIR for a
// directory).
#include <unistd.h>

#include "slib/file.h"
#include "slib_module.h"

extern "C" int SLIBFileUnlink(const char *szPath)
{
    if (szPath == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return unlink(szPath);
}
