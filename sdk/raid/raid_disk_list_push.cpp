// Members are pushed at the head: the list ends up in the reverse order of
// the sysfs names, and the head is the last member by name.
#include "slib/raid.h"

extern "C" void raid_disk_list_push(RAID_DISK **ppHead, RAID_DISK *pDisk)
{
    if (ppHead == nullptr || pDisk == nullptr) {
        return;
    }
    pDisk->next = *ppHead;
    *ppHead = pDisk;
}
