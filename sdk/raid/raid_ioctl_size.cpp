// BLKGETSIZE64: the size of the array's block device in bytes.
#include <cerrno>

#include "raid_internal.h"
#include "slib_module.h"

// Returns 0, or -1 with SLIB_ERR_NO_SOURCE when the array is not assembled, else SLIB_ERR_CONVERT.
extern "C" int raid_ioctl_size(int fd, uint64_t *pBytes)
{
    if (pBytes == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    *pBytes = 0;
    if (ioctl(fd, RAID_REQ_BLKGETSIZE64, pBytes) != 0) {
        // ENODEV means the node exists but the array is not assembled, so that case is not logged.
        if (errno == ENODEV) {
            SLIB_ERR_SET(SLIB_ERR_NO_SOURCE);
            return -1;
        }
        RAID_LOG("Failed to ioctl for raid status, errno=%m");
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }
    return 0;
}
