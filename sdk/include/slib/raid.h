/* Software RAID status of an md array ("/dev/md0"). */
#ifndef SLIB_RAID_H
#define SLIB_RAID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RAID_LEVEL_UNKNOWN 0
#define RAID_LEVEL_0       1
#define RAID_LEVEL_1       2
#define RAID_LEVEL_5       3
#define RAID_LEVEL_6       4
#define RAID_LEVEL_LINEAR  5

#define RAID_STATUS_NORMAL   1
#define RAID_STATUS_DEGRADED 2
#define RAID_STATUS_CRASHED  3

#define RAID_DISK_IN_SYNC      0
#define RAID_DISK_FAULTY       1
#define RAID_DISK_ERROR        2
#define RAID_DISK_SPARE        3
#define RAID_DISK_SPARE_SLOTTED 4

#define RAID_REBUILD_NONE      0
#define RAID_REBUILD_RUNNING   1
#define RAID_REBUILD_REQUESTED 2

/* The md driver's answer to GET_ARRAY_INFO: 18 ints (72 bytes), as the kernel lays it out. */
typedef struct _tag_RAID_ARRAY_INFO_ {
    int32_t major_version;
    int32_t minor_version;
    int32_t patch_version;
    uint32_t ctime;
    int32_t level;
    int32_t size; /* KiB */
    int32_t nr_disks;
    int32_t raid_disks;
    int32_t md_minor;
    int32_t not_persistent;
    uint32_t utime;
    int32_t state;
    int32_t active_disks;
    int32_t working_disks;
    int32_t failed_disks;
    int32_t spare_disks;
    int32_t layout;
    int32_t chunk_size;
} RAID_ARRAY_INFO;

typedef struct _tag_RAID_REBUILD_ {
    int32_t state;
    int32_t value1;
    int32_t value2;
} RAID_REBUILD;

typedef struct _tag_RAID_DISK_ {
    char szPath[128];
    int state;
    struct _tag_RAID_DISK_ *next;
} RAID_DISK;

typedef struct _tag_RAID_INFO_ {
    int arrayNumber;
    int firstDiskLetter;
    char szPath[128];
    int level;
    int status;
    RAID_REBUILD rebuild;
    uint64_t deviceBytes;
    uint64_t arrayBytes;
    int raidDisks;
    RAID_DISK *disks;
} RAID_INFO;

int raid_info_get(const char *szPath, RAID_INFO **ppInfo);
void raid_info_free(RAID_INFO *pInfo);
int raid_ioctl_info(int fd, RAID_ARRAY_INFO *pArrayInfo);
int raid_ioctl_size(int fd, uint64_t *pBytes);
int raid_rebuild_status_get(int fd, RAID_REBUILD *pRebuild);
int raid_disk_list_get(const char *szPath, RAID_DISK **ppHead);
int raid_disk_create(const char *szDir, RAID_DISK **ppDisk);
void raid_disk_list_push(RAID_DISK **ppHead, RAID_DISK *pDisk);
void raid_disk_list_free(RAID_DISK *pHead);
int raid_decide_status(const RAID_ARRAY_INFO *pArrayInfo, const RAID_DISK *pList, int *pStatus);

#ifdef __cplusplus
}
#endif

#endif
