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
    int arrayNumber;     /* N of "/dev/mdN" */
    int firstDiskLetter; /* -1, or the letter index (0 for 'a') of a head member "/dev/sdXY" */
    char szPath[128];
    int level;
    int status;
    RAID_REBUILD rebuild;
    uint64_t deviceBytes; /* size of the block device */
    uint64_t arrayBytes;  /* the driver's array size; 0 when it reports none */
    int raidDisks;        /* member slots */
    RAID_DISK *disks;     /* owned by the record */
} RAID_INFO;

/*
 * Everything about the array "/dev/mdN" at szPath. 1: *ppInfo receives a new
 * record (release it with raid_info_free). 0: the array is not running (the
 * driver answers ENODEV), no record. -1: failure, no record. *ppInfo is set
 * only on 1. The operations log at debug priority.
 */
int raid_info_get(const char *szPath, RAID_INFO **ppInfo);
/* Releases the record and its member list; null is accepted. */
void raid_info_free(RAID_INFO *pInfo);

/* The md driver's requests on an open array descriptor; 0 or -1 (0x0600 when
 * the array is not running). raid_ioctl_size sets *pBytes to 0 first. */
int raid_ioctl_info(int fd, RAID_ARRAY_INFO *pArrayInfo);
int raid_ioctl_size(int fd, uint64_t *pBytes);
/* The resynchronisation state (RAID_REBUILD_*); pRebuild is changed only on success. */
int raid_rebuild_status_get(int fd, RAID_REBUILD *pRebuild);

/* Members from "/sys/block/mdN/md/dev-*", in reverse name order; none gives an
 * empty list (null head). 0 or -1; *ppHead is set only on success. */
int raid_disk_list_get(const char *szPath, RAID_DISK **ppHead);
/* One member from its sysfs directory (".../dev-NAME"); 0 or -1. */
int raid_disk_create(const char *szDir, RAID_DISK **ppDisk);
/* Puts pDisk at the head of the list. */
void raid_disk_list_push(RAID_DISK **ppHead, RAID_DISK *pDisk);
/* Frees every member; null is accepted. */
void raid_disk_list_free(RAID_DISK *pHead);

/* Normal, degraded or crashed (RAID_STATUS_*) from the md level and member
 * slots of pArrayInfo and the member states of pList (may be empty). 0 or -1. */
int raid_decide_status(const RAID_ARRAY_INFO *pArrayInfo, const RAID_DISK *pList, int *pStatus);

#ifdef __cplusplus
}
#endif

#endif
