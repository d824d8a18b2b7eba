// One member of an md array from its sysfs directory
// ("/sys/block/md0/md/dev-sda1"): the member's device path and its state.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "owner/owner.h"
#include "raid_internal.h"
#include "slib_module.h"

namespace {

using slib::raid::FirstLineRead;

// The member's kernel name is what follows "dev-" in the directory's own
// name. Only the last component is searched: a "dev-" further up the path
// (a folder of the caller's) must not yield a name that is no member's.
bool MemberPath(const char *szDir, char *szPath, size_t cbPath)
{
    std::string_view dir(szDir);
    while (dir.size() > 1 && dir.back() == '/') {
        dir.remove_suffix(1);
    }
    const size_t slash = dir.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
    const size_t tag = name.find("dev-");
    if (tag == std::string_view::npos) {
        RAID_LOG("Failed to strstr %s, errno=%m", szDir);
        SLIB_ERR_SET(SLIB_ERR_PATH);
        return false;
    }
    const std::string_view kernelName = name.substr(tag + 4);
    // "/dev/" alone, or a name cut short by the record's size, would name
    // some other device.
    const int n = std::snprintf(szPath, cbPath, "/dev/%.*s", static_cast<int>(kernelName.size()),
                                kernelName.data());
    if (kernelName.empty() || n < 0 || static_cast<size_t>(n) >= cbPath) {
        SLIB_ERR_SET(SLIB_ERR_PATH);
        return false;
    }
    return true;
}

// First line of the attribute file szDir/szAttr.
int AttrRead(const char *szDir, const char *szAttr, char *szBuf, int cbBuf)
{
    char szFile[PATH_MAX];
    const int n = std::snprintf(szFile, sizeof szFile, "%s/%s", szDir, szAttr);
    if (n < 0 || static_cast<size_t>(n) >= sizeof szFile) {
        SLIB_ERR_SET(SLIB_ERR_PATH);
        return -1;
    }
    return FirstLineRead(szFile, szBuf, cbBuf);
}

}  // namespace

extern "C" int raid_disk_create(const char *szDir, RAID_DISK **ppDisk)
{
    if (szDir == nullptr || ppDisk == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    owner::UniqueMalloc<RAID_DISK> disk(static_cast<RAID_DISK *>(std::calloc(1, sizeof(RAID_DISK))));
    if (!disk) {
        RAID_LOG("Failed to calloc, errno=%m");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!MemberPath(szDir, disk->szPath, sizeof disk->szPath)) {
        RAID_LOG("Failed to get path from %s ,errno=0X%X", szDir, SLIBErrGet());
        return -1;
    }

    char szState[RAID_ATTR_MAX + 1];
    if (AttrRead(szDir, "state", szState, sizeof szState) != 0) {
        RAID_LOG("Failed to get status from %s, errno=0X%X", szDir, SLIBErrGet());
        return -1;
    }
    // The first word found decides, in this order: a member can be marked
    // faulty while still listed in_sync.
    if (std::strstr(szState, "faulty") != nullptr) {
        disk->state = RAID_DISK_FAULTY;
    } else if (std::strstr(szState, "error") != nullptr) {
        disk->state = RAID_DISK_ERROR;
    } else if (std::strstr(szState, "in_sync") != nullptr) {
        disk->state = RAID_DISK_IN_SYNC;
    } else if (std::strstr(szState, "spare") != nullptr) {
        char szSlot[RAID_ATTR_MAX + 1];
        if (AttrRead(szDir, "slot", szSlot, sizeof szSlot) != 0) {
            RAID_LOG("Failed to get slot from %s, errno=0X%X", szDir, SLIBErrGet());
            return -1;
        }
        // A spare that already holds a slot is being rebuilt into the array.
        disk->state = std::strstr(szSlot, "none") != nullptr ? RAID_DISK_SPARE : RAID_DISK_SPARE_SLOTTED;
    } else {
        disk->state = RAID_DISK_IN_SYNC;
    }
    *ppDisk = disk.release();
    return 0;
}
