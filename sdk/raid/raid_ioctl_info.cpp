// GET_ARRAY_INFO: level, size and member slots of a running md array.
#include <cerrno>

#include "raid_internal.h"
#include "slib_module.h"

extern "C" int raid_ioctl_info(int fd, RAID_ARRAY_INFO *pArrayInfo)
{
    if (pArrayInfo == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (ioctl(fd, RAID_REQ_GET_ARRAY_INFO, pArrayInfo) != 0) {
        // ENODEV: the device node exists but the array is not assembled.
        // That is a state the caller reports, not a fault to log.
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
