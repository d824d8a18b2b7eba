// Everything known about one md array in one record: level, sizes, members,
// resynchronisation and the overall verdict.
#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "owner/owner.h"
#include "raid_internal.h"
#include "slib_module.h"

namespace {

using slib::raid::UniqueInfo;

int LevelOf(int mdLevel)
{
    switch (mdLevel) {
    case -1:
        return RAID_LEVEL_LINEAR;
    case 0:
        return RAID_LEVEL_0;
    case 1:
        return RAID_LEVEL_1;
    case 5:
        return RAID_LEVEL_5;
    case 6:
        return RAID_LEVEL_6;
    default:
        return RAID_LEVEL_UNKNOWN;
    }
}

// Letter index of a member named "/dev/sd" and exactly two letters, else -1.
int FirstDiskLetter(const RAID_DISK *head)
{
    if (head == nullptr) {
        return -1;
    }
    const char *p = head->szPath;
    const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    if (std::strncmp(p, "/dev/sd", 7) != 0 || std::strlen(p) != 9 || !letter(p[7]) || !letter(p[8])) {
        return -1;
    }
    return p[7] - 'a';
}

}  // namespace

extern "C" int raid_info_get(const char *szPath, RAID_INFO **ppInfo)
{
    if (szPath == nullptr || ppInfo == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    int number = 0;
    if (!slib::raid::ArrayNumber(szPath, &number)) {
        RAID_LOG("invalide path %s, errno=%m", szPath);
        SLIB_ERR_SET(SLIB_ERR_BAD_DEVICE);
        return -1;
    }

    UniqueInfo info(static_cast<RAID_INFO *>(std::calloc(1, sizeof(RAID_INFO))));
    if (!info) {
        RAID_LOG("Failed to calloc, errno=%m");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    info->arrayNumber = number;
    info->firstDiskLetter = -1;
    std::strncpy(info->szPath, szPath, sizeof info->szPath - 1);

    const owner::UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        RAID_LOG("Failed to open %s, errno=%m", szPath);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }

    RAID_ARRAY_INFO arrayInfo{};
    if (raid_ioctl_info(fd.get(), &arrayInfo) != 0) {
        if (SLIBErrGet() == SLIB_ERR_NO_SOURCE) {
            return 0;  // not running: no record, and nothing wrong with the query
        }
        RAID_LOG("Failed to ioctl for raid status, errno=0X%X", SLIBErrGet());
        return -1;
    }
    info->level = LevelOf(arrayInfo.level);
    if (info->level == RAID_LEVEL_UNKNOWN) {
        RAID_LOG("Not supported RAID level: %d", arrayInfo.level);
    }
    // The driver reports -1 when the size does not fit its int; a negative
    // size must not turn into an absurd 64-bit byte count, so it counts as
    // unknown (0).
    info->arrayBytes = arrayInfo.size > 0 ? static_cast<uint64_t>(arrayInfo.size) * 1024 : 0;
    info->raidDisks = arrayInfo.raid_disks;

    if (raid_ioctl_size(fd.get(), &info->deviceBytes) != 0) {
        RAID_LOG("Failed to ioctl for raid size, errno=0X%X", SLIBErrGet());
        return -1;
    }

    RAID_DISK *disks = nullptr;
    if (raid_disk_list_get(szPath, &disks) != 0) {
        RAID_LOG("Failed to get disk list for /dev/md%d, errno=0X%X", number, SLIBErrGet());
        return -1;
    }
    info->disks = disks;
    info->firstDiskLetter = FirstDiskLetter(disks);

    if (raid_rebuild_status_get(fd.get(), &info->rebuild) != 0) {
        RAID_LOG("Failed to get rebuild status for /dev/md%d, errno=0X%X", number, SLIBErrGet());
        return -1;
    }
    if (raid_decide_status(&arrayInfo, info->disks, &info->status) != 0) {
        RAID_LOG("Failed to decide raid status for /dev/md%d, errno=0X%X", number, SLIBErrGet());
        return -1;
    }
    *ppInfo = info.release();
    return 1;
}
