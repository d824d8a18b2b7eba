// Iterative, so a long member list cannot exhaust the stack.
#include <cstdlib>

#include "slib/raid.h"

extern "C" void raid_disk_list_free(RAID_DISK *pHead)
{
    while (pHead != nullptr) {
        RAID_DISK *next = pHead->next;
        std::free(pHead);
        pHead = next;
    }
}
