/*
 * Frees an array record and its member list; null is ignored.
 */
#include <cstdlib>

#include "slib/raid.h"

extern "C" void raid_info_free(RAID_INFO *pInfo)
{
    if (pInfo == nullptr) {
        return;
    }
    raid_disk_list_free(pInfo->disks);
    std::free(pInfo);
}
