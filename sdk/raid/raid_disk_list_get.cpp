// The members of an md array, from the driver's "dev-*" directories in sysfs.
#include <glob.h>

#include <cstdio>

#include "raid_internal.h"
#include "slib_module.h"

namespace {

// Calls globfree on every return from raid_disk_list_get, the early error returns included;
// copying is deleted so that the result is freed once only.
class GlobResult {
public:
    GlobResult() = default;
    ~GlobResult() { globfree(&result_); }
    GlobResult(const GlobResult &) = delete;
    GlobResult &operator=(const GlobResult &) = delete;
    glob_t *get() { return &result_; }

private:
    glob_t result_{};
};

}  // namespace

// Returns 0 with *ppHead set, to null when the array has no member directories, or -1 with the
// library error set.
extern "C" int raid_disk_list_get(const char *szPath, RAID_DISK **ppHead)
{
    if (szPath == nullptr || ppHead == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    int number = 0;
    if (!slib::raid::ArrayNumber(szPath, &number)) {
        RAID_LOG("invalide path %s, errno=%m", szPath);
        SLIB_ERR_SET(SLIB_ERR_BAD_DEVICE);
        return -1;
    }
    // For array number 0 the pattern is "/sys/block/md0/md/dev-*".
    char szPattern[64];
    std::snprintf(szPattern, sizeof szPattern, "/sys/block/md%d/md/dev-*", number);

    GlobResult found;
    const int rc = glob(szPattern, 0, nullptr, found.get());
    // No member directories is not an error: the caller gets an empty list.
    if (rc == GLOB_NOMATCH) {
        *ppHead = nullptr;
        return 0;
    }
    if (rc != 0) {
        RAID_LOG("failed to glob '%s', errno=%m", szPattern);
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }

    slib::raid::UniqueDiskList list;
    // glob sorts its matches by name, and each member is pushed at the head, so the finished list
    // runs in reverse name order.
    for (size_t i = 0; i < found.get()->gl_pathc; ++i) {
        const char *szDir = found.get()->gl_pathv[i];
        RAID_DISK *disk = nullptr;
        if (raid_disk_create(szDir, &disk) != 0) {
            RAID_LOG("Failed to create disk info from %s ,errno=0X%X", szDir, SLIBErrGet());
            return -1;
        }
        // raid_disk_list_push works on a raw head pointer, so the head is taken out of list for
        // the push and handed straight back, keeping it held by list on the early return above.
        RAID_DISK *head = list.release();
        raid_disk_list_push(&head, disk);
        list.reset(head);
    }
    *ppHead = list.release();
    return 0;
}
