// Flash access through the MTD devices and the appliance kernel's own
// requests and calls.
//
// Request codes are built with this machine's ioctl encoding (direction,
// size, type 'M', number), so a build for the appliance's PowerPC kernel
// gets that kernel's values (MEMGETINFO 0x40204D01, ...) and a build for
// another machine gets its own.
#pragma once

#include <stdint.h>
#include <sys/ioctl.h>

// MEMGETINFO answer (32 bytes); the driver uses size and erasesize.
typedef struct _tag_VEMO_MTD_INFO_ {
    uint32_t type;
    uint32_t flags;
    uint32_t size;
    uint32_t erasesize;
    uint32_t oobblock;
    uint32_t oobsize;
    uint32_t ecctype;
    uint32_t eccsize;
} VEMO_MTD_INFO;

typedef struct _tag_VEMO_ERASE_INFO_ {
    uint32_t start;
    uint32_t length;
} VEMO_ERASE_INFO;

typedef struct _tag_PARTITION_SIZE_INFO_ {
    uint32_t start;
    uint32_t length;
} PARTITION_SIZE_INFO;

typedef struct _tag_FIS_ENTRY_INFO_ {
    char name[16];
    uint32_t flashAddress;
    uint32_t length;
    uint32_t dataLength;
} FIS_ENTRY_INFO;

// One 256-byte RedBoot directory entry as stored in the flash (big-endian).
#define FIS_ENTRY_SIZE 256
#define FIS_NAME_SIZE 16
#define FIS_OFF_FLASH 16
#define FIS_OFF_MEM 20
#define FIS_OFF_LENGTH 24
#define FIS_OFF_ENTRY 28
#define FIS_OFF_DATA_LENGTH 32
#define FIS_OFF_DESC_CKSUM 248
#define FIS_OFF_FILE_CKSUM 252

#define VEMO_MEMGETINFO _IOR('M', 1, VEMO_MTD_INFO)
#define VEMO_MEMERASE _IOW('M', 2, VEMO_ERASE_INFO)
#define VEMO_MEMLOCK _IOW('M', 5, VEMO_ERASE_INFO)
#define VEMO_MEMUNLOCK _IOW('M', 6, VEMO_ERASE_INFO)
#define VEMO_MEMSETPARTSIZE _IOW('M', 0x16, PARTITION_SIZE_INFO)
#define VEMO_MEMSETFISENTRY _IOW('M', 0x17, FIS_ENTRY_INFO)
#define VEMO_MEMMSYSFORMAT _IOW('M', 0x18, uint32_t)
#define VEMO_MEMMSYSPARTITION _IOW('M', 0x19, uint32_t)
#define VEMO_MEMMSYSGETPARTS _IOR('M', 0x1A, uint32_t)

// The appliance kernel's own system calls.
#define VEMO_SYSCALL_FLASH_LAYOUT 401
#define VEMO_SYSCALL_DRIVER_BUFFER 405

int VEMOMTDGetDeviceInfo(const char *szDevice, void *pInfo, int cbInfo);
int VEMOMTDErasePartition(const char *szDevice);
int VEMOMTDILock(const char *szDevice, int lock);
int VEMOMTDLockPartition(const char *szDevice);
int VEMOMTDUnlockPartition(const char *szDevice);
int VEMOMTDGetPartitionInfo(const char *szDevice, void *pBuf, int cbBuf, int *pcbDir);
int VEMOMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t length);
int VEMOMTDModifyFISEntry(const char *szDevice, const FIS_ENTRY_INFO *pEntry);
int VEMOMTDIsMSys(void);
// Reserve (1) or release (0) the flash driver's buffer: 0, or -1 with errno.
int VEMOMTDDriverBuffer(int reserve);

// Big-endian words of a directory entry.
uint32_t FISGetU32(const unsigned char *pEntry, int offset);
void FISPutU32(unsigned char *pEntry, int offset, uint32_t value);
