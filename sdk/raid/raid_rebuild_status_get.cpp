// GET_SYNC_STATUS: whether the array is resynchronising, and how far.
#include <cerrno>

#include "raid_internal.h"
#include "slib_module.h"

extern "C" int raid_rebuild_status_get(int fd, RAID_REBUILD *pRebuild)
{
    if (fd < 0 || pRebuild == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The driver's answer: active flag, then its two progress values.
    RAID_REBUILD answer{};
    if (ioctl(fd, RAID_REQ_GET_SYNC_STATUS, &answer) != 0) {
        if (errno == ENODEV) {
            SLIB_ERR_SET(SLIB_ERR_NO_SOURCE);
            return -1;
        }
        RAID_LOG("Failed to ioctl for sync status, errno=%m");
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }
    *pRebuild = RAID_REBUILD{};
    if (answer.state == 0) {
        pRebuild->state = RAID_REBUILD_NONE;
    } else if (answer.value1 == 0) {
        // Asked for, but the driver has no progress to show yet.
        pRebuild->state = RAID_REBUILD_REQUESTED;
    } else {
        pRebuild->state = RAID_REBUILD_RUNNING;
        pRebuild->value1 = answer.value1;
        pRebuild->value2 = answer.value2;
    }
    return 0;
}
