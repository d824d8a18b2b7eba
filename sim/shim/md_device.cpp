// The md (software RAID) arrays: "/dev/mdN" is a plain file of the root, and
// the requests the appliance's RAID status query makes on it are answered
// from the root's settings:
//   mdN.state        running | stopped (a stopped array answers ENODEV)
//   mdN.level        md level (-1 linear, 0, 1, 4, 5, 6)
//   mdN.size_kib     the md driver's array size in KiB
//   mdN.raid_disks   member slots
//   mdN.device_bytes size of the block device (default size_kib * 1024)
//   mdN.sync         "ACTIVE VALUE1 VALUE2", the resynchronisation report
// The member disks are plain files under /sys/block/mdN/md/dev-*/ in the
// root and need nothing from here.
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shim.h"

namespace vemosim {
namespace {

// GET_SYNC_STATUS exists only in the appliance's kernel; its code is built
// the way this machine encodes requests, as the library builds it.
struct SyncStatus {
    int32_t active;
    int32_t value1;
    int32_t value2;
};
static_assert(sizeof(mdu_array_info_t) == 72, "GET_ARRAY_INFO answers 18 ints");
static_assert(sizeof(SyncStatus) == 12, "GET_SYNC_STATUS answers three ints");
constexpr unsigned long kGetArrayInfo = GET_ARRAY_INFO;
constexpr unsigned long kGetSyncStatus = _IOR(MD_MAJOR, 0x60, SyncStatus);
constexpr unsigned long kGetSize64 = BLKGETSIZE64;

constexpr int kMaxUnits = 16;
// Creation time of every simulated array: 2009-01-01.
constexpr uint32_t kCreated = 1230768000u;

long long Setting(int unit, const char *name, long long fallback)
{
    char key[32];
    std::snprintf(key, sizeof key, "md%d.%s", unit, name);
    long long value = fallback;
    Settings().Integer(key, &value);
    return value;
}

bool Running(int unit)
{
    char key[32];
    std::snprintf(key, sizeof key, "md%d.state", unit);
    const char *state = Settings().Get(key);
    return state != nullptr && std::strcmp(state, "running") == 0;
}

int Find(const struct stat &st)
{
    for (int unit = 0; unit < kMaxUnits; ++unit) {
        char key[32];
        std::snprintf(key, sizeof key, "md%d.state", unit);
        if (Settings().Get(key) == nullptr) continue;
        char path[32];
        std::snprintf(path, sizeof path, "/dev/md%d", unit);
        if (SameFile(st, path)) return unit;
    }
    return -1;
}

void ArrayInfo(int unit, mdu_array_info_t *info)
{
    const int disks = static_cast<int>(Setting(unit, "raid_disks", 2));
    const int level = static_cast<int>(Setting(unit, "level", 1));
    std::memset(info, 0, sizeof *info);
    info->major_version = 0;
    info->minor_version = 90;
    info->ctime = kCreated;
    info->level = level;
    info->size = static_cast<int>(Setting(unit, "size_kib", 0));
    info->nr_disks = disks;
    info->raid_disks = disks;
    info->md_minor = unit;
    info->utime = kCreated;
    info->state = 1;  // clean
    info->active_disks = disks;
    info->working_disks = disks;
    info->chunk_size = level == 1 ? 0 : 64 * 1024;
}

bool Ioctl(int unit, unsigned long request, void *arg, int *result)
{
    const char *name = nullptr;
    int err = 0;
    if (request == kGetArrayInfo) {
        name = "GET_ARRAY_INFO";
        if (!Running(unit)) {
            err = ENODEV;
        } else if (arg == nullptr) {
            err = EFAULT;
        } else {
            ArrayInfo(unit, static_cast<mdu_array_info_t *>(arg));
        }
    } else if (request == kGetSyncStatus) {
        name = "GET_SYNC_STATUS";
        if (!Running(unit)) {
            err = ENODEV;
        } else if (arg == nullptr) {
            err = EFAULT;
        } else {
            SyncStatus status{};
            char key[32];
            std::snprintf(key, sizeof key, "md%d.sync", unit);
            if (const char *text = Settings().Get(key)) {
                std::sscanf(text, "%d %d %d", &status.active, &status.value1, &status.value2);
            }
            std::memcpy(arg, &status, sizeof status);
        }
    } else if (request == kGetSize64) {
        name = "BLKGETSIZE64";
        if (arg == nullptr) {
            err = EFAULT;
        } else {
            // A stopped array is a block device of size 0.
            const long long kib = Setting(unit, "size_kib", 0);
            const uint64_t bytes =
                Running(unit) ? static_cast<uint64_t>(Setting(unit, "device_bytes", kib * 1024)) : 0;
            std::memcpy(arg, &bytes, sizeof bytes);
        }
    } else {
        return false;
    }
    if (err != 0) {
        LogCall("ioctl /dev/md%d %s = -1 errno=%d", unit, name, err);
        errno = err;
        *result = -1;
    } else {
        LogCall("ioctl /dev/md%d %s = 0", unit, name);
        *result = 0;
    }
    return true;
}

}  // namespace

const DeviceFamily kMdFamily = {"md", Find, Ioctl};

}  // namespace vemosim
