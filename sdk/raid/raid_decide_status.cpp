// The verdict on an array: normal, degraded (still serving, redundancy
// lost) or crashed (data not complete).
#include "slib/raid.h"
#include "slib_module.h"

namespace {

// How many members an md level can lose and still have all its data.
int TolerableMissing(const RAID_ARRAY_INFO &info)
{
    switch (info.level) {
    case 1:
        return info.raid_disks - 1;
    case 5:
        return 1;
    case 6:
        return 2;
    default:
        return 0;
    }
}

}  // namespace

extern "C" int raid_decide_status(const RAID_ARRAY_INFO *pArrayInfo, const RAID_DISK *pList, int *pStatus)
{
    if (pArrayInfo == nullptr || pStatus == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    int members = 0;
    int active = 0;
    int errors = 0;
    for (const RAID_DISK *disk = pList; disk != nullptr; disk = disk->next) {
        ++members;
        if (disk->state == RAID_DISK_IN_SYNC) {
            ++active;
        } else if (disk->state == RAID_DISK_ERROR) {
            ++errors;
        }
    }
    const int missing = pArrayInfo->raid_disks - active;
    if (members == 0 || errors > 0) {
        *pStatus = RAID_STATUS_CRASHED;
    } else if (missing <= 0) {
        *pStatus = RAID_STATUS_NORMAL;
    } else if (missing <= TolerableMissing(*pArrayInfo)) {
        *pStatus = RAID_STATUS_DEGRADED;
    } else {
        *pStatus = RAID_STATUS_CRASHED;
    }
    return 0;
}
