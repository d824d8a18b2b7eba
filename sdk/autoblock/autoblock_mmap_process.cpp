// Walks the auto-block list under its lock: the record function, copies,
// holes and searches of the list's users.
#include "autoblock_internal.h"
#include "slib_module.h"

extern "C" int AutoBlockIMmapProcess(const AUTOBLOCKMMAPARG *pArg, int outFd, const void *pAddr)
{
    if (pArg == nullptr || pArg->size <= 0 || pArg->szPath == nullptr) {
        SLIB_LOG("Bad parameters");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const int fd = AutoBlockFileOpen(pArg->szPath, pArg->openFlags, pArg->lockOp);
    if (fd < 0) return -1;
    const int rc = slib_autoblock::WalkLocked(fd, *pArg, outFd, pAddr);
    AutoBlockFileClose(fd);
    return rc;
}
