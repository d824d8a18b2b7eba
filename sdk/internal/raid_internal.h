// What the RAID status modules share: the md driver's request codes, the
// debug-priority log line, the first-line reader of sysfs attributes and the
// owners that release its records on every path.
#ifndef SLIB_RAID_INTERNAL_H
#define SLIB_RAID_INTERNAL_H

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "slib/raid.h"

// The md driver's requests are encoded the way the kernel we run on encodes
// them: direction, size and type bits sit in different places on PowerPC
// (GET_ARRAY_INFO is 0x40480911 there, 0x80480911 on x86), so the codes are
// built from type, number and argument size with the platform's own _IOR
// instead of being written down as numbers. BLKGETSIZE64 comes from the
// kernel headers for the same reason. GET_SYNC_STATUS is a request of the
// appliance's kernel only; elsewhere the driver answers it with an error.
static_assert(sizeof(RAID_ARRAY_INFO) == 72, "GET_ARRAY_INFO answers 18 ints");
static_assert(sizeof(RAID_REBUILD) == 12, "GET_SYNC_STATUS answers three ints");
#define RAID_MD_MAJOR 9
#define RAID_REQ_GET_ARRAY_INFO _IOR(RAID_MD_MAJOR, 0x11, RAID_ARRAY_INFO)
#define RAID_REQ_GET_SYNC_STATUS _IOR(RAID_MD_MAJOR, 0x60, RAID_REBUILD)
#define RAID_REQ_BLKGETSIZE64 BLKGETSIZE64

// A stopped array or an odd member is something the caller reports, not an
// incident of the library: this subsystem logs at debug priority, unlike the
// rest of the library.
#define RAID_LOG(fmt, ...) \
    syslog(LOG_DEBUG, "%s:%d " fmt, SLIB_MODULE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// Longest first line read from a member's sysfs attribute, without its zero.
#define RAID_ATTR_MAX 31

namespace slib::raid {

// Reads the first line of szPath into szBuf (at most cbBuf - 1 characters,
// the line's newline dropped). 0, or -1 with the code recorded and logged:
// 0x0D00 bad arguments, 0x0900 cannot open, 0x0A00 nothing to read.
int FirstLineRead(const char *szPath, char *szBuf, int cbBuf);

// The array number N of "/dev/mdN"; false when szPath is not of that form.
inline bool ArrayNumber(const char *szPath, int *pNumber)
{
    return std::sscanf(szPath, "/dev/md%d", pNumber) == 1;
}

struct InfoFree {
    void operator()(RAID_INFO *info) const noexcept { raid_info_free(info); }
};
using UniqueInfo = std::unique_ptr<RAID_INFO, InfoFree>;

struct DiskListFree {
    void operator()(RAID_DISK *head) const noexcept { raid_disk_list_free(head); }
};
// Owns a whole member list through its head.
using UniqueDiskList = std::unique_ptr<RAID_DISK, DiskListFree>;

}  // namespace slib::raid

#endif
