/*
 * Library error state.
 *
 * Every library operation that fails records a 16-bit code (always a
 * multiple of 0x100) with the module and line that detected the failure, and
 * returns -1 or a null pointer. A success never clears the code: read it only
 * right after a failure. The state is process-wide and unguarded; the library
 * is used by one thread.
 *
 * Recording also keeps errno as it was at that moment, and leaves errno
 * itself unchanged, so a caller can still log "errno=%d/%m" after it. The
 * call stack is kept as raw addresses and turned into text only when one of
 * the backtrace prints asks for it.
 */
#ifndef SLIB_ERR_H
#define SLIB_ERR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One enumeration for the whole system: no value has two meanings. */
typedef enum {
    SLIB_ERR_NONE              = 0x0000,
    SLIB_ERR_BUF_TOO_SMALL     = 0x0100, /* caller's output buffer cannot hold the result */
    SLIB_ERR_OUT_OF_MEMORY     = 0x0200, /* an allocation failed */
    SLIB_ERR_DENIED            = 0x0300, /* EACCES when opening, examining or renaming */
    SLIB_ERR_LOCK              = 0x0400, /* a settings lock was not obtained in time */
    SLIB_ERR_UNLOCK            = 0x0500, /* releasing a settings lock failed */
    SLIB_ERR_NO_SOURCE         = 0x0600, /* the thing an operation works from is absent:
                                            a cache's text file, or a RAID array that is
                                            not running (ENODEV) */
    SLIB_ERR_NO_SUCH_FILE      = 0x0700, /* a file opened without create does not exist */
    SLIB_ERR_OPEN              = 0x0900, /* open/create failed, path is a directory, no temp file */
    SLIB_ERR_READ              = 0x0A00, /* reading failed before the end */
    SLIB_ERR_WRITE             = 0x0B00, /* write, flush, sync, chown, chmod or close failed */
    SLIB_ERR_LOCK_DIR          = 0x0C00, /* the lock directory cannot be made or given its mode */
    SLIB_ERR_BAD_PARAMETER     = 0x0D00, /* null, empty, negative, out of range, contradictory */
    SLIB_ERR_NOT_IPV4          = 0x1000, /* text is not an IPv4 address */
    SLIB_ERR_SHARE_NAME        = 0x1200, /* invalid share name */
    SLIB_ERR_SHARE_EXISTS      = 0x1300, /* the share already exists */
    SLIB_ERR_NO_SUCH_SHARE     = 0x1400, /* no such share */
    SLIB_ERR_GROUP_NAME        = 0x1600, /* invalid group name, or a group line without a name */
    SLIB_ERR_GROUP_EXISTS      = 0x1700, /* the group already exists */
    SLIB_ERR_NO_SUCH_GROUP     = 0x1800, /* no such group */
    SLIB_ERR_NO_FREE_GID       = 0x1900, /* no free group id */
    SLIB_ERR_USER_NAME         = 0x1A00, /* invalid user name, or a passwd line without a name */
    SLIB_ERR_USER_EXISTS       = 0x1C00, /* the user already exists */
    SLIB_ERR_NO_SUCH_USER      = 0x1D00, /* no such user */
    SLIB_ERR_NO_FREE_UID       = 0x1F00, /* no free user id */
    SLIB_ERR_NOT_FOUND         = 0x2000, /* key, line, section or pattern not there (result 0) */
    SLIB_ERR_SECTION_TYPE      = 0x2200, /* unexpected section type */
    SLIB_ERR_STAT              = 0x2700, /* status of a file cannot be queried */
    SLIB_ERR_RENAME            = 0x2800, /* a finished temporary file cannot replace its target */
    SLIB_ERR_NO_SPACE          = 0x2900, /* ENOSPC */
    SLIB_ERR_EXEC              = 0x2A00, /* a child process cannot be started or did not end normally */
    SLIB_ERR_REMOVE            = 0x3900, /* a temporary file cannot be removed */
    SLIB_ERR_MMAP              = 0x3D00, /* a file cannot be mapped into memory */
    SLIB_ERR_FORMAT            = 0x4000, /* a record or line lacks the expected fields */
    SLIB_ERR_IO                = 0x6C00, /* EIO */
    SLIB_ERR_CONVERT           = 0x8000, /* a text conversion or a device query failed */
    SLIB_ERR_TIME              = 0x8100, /* the current date cannot be obtained or formatted */
    SLIB_ERR_READ_ONLY         = 0x8400, /* EROFS on close */
    SLIB_ERR_ENUM              = 0x9800, /* an enumeration failed before its end */
    SLIB_ERR_PATH              = 0x9900, /* a path or directory name is not of the accepted form */
    SLIB_ERR_INTERRUPTED       = 0xAA00, /* EINTR */
    SLIB_ERR_DB_INVALID        = 0xB100, /* EINVAL when opening a record store */
    SLIB_ERR_DB_READ           = 0xB200, /* other record-store read failure */
    SLIB_ERR_DB_WRITE          = 0xB300, /* other record-store write failure */
    SLIB_ERR_DB_DELETE         = 0xB400, /* other record-store delete failure */
    SLIB_ERR_DB_END            = 0xB500, /* a cursor moved past the first or last record */
    SLIB_ERR_SHARE_TYPE        = 0xB600, /* unknown share access type */
    SLIB_ERR_GROUP_SYSTEM      = 0xB700, /* a system group may not be deleted */
    SLIB_ERR_USER_SYSTEM       = 0xB800, /* a system account may not be deleted */
    SLIB_ERR_SLAVE_EXISTS      = 0xBB00, /* the interface is already a slave of the bond */
    SLIB_ERR_SLAVE_FULL        = 0xBD00, /* the bond has no room for another slave */
    SLIB_ERR_BAD_DEVICE        = 0xBE00  /* a device path is not of the expected form */
} SLIB_ERR;

/* Number of return addresses the error state keeps. */
#define SLIB_ERR_MAX_FRAMES 64

void SLIBErrSet(unsigned int code, const char *file, int line);
void SLIBErrSetCode(unsigned int code);
unsigned int SLIBErrGet(void);
/* errno when the last failure was recorded: the reason of a failed system
 * call (0x0B00 from a failed fsync, 0x2800 from a failed rename), which later
 * clean-up such as a close may have overwritten in errno by the time the
 * caller looks. For a failure that no system call reported it is whatever
 * errno held then. 0 until the first failure. */
int SLIBErrErrnoGet(void);
const char *SLIBErrFileGet(void);
int SLIBErrLineGet(void);

/* The call stack of the last recorded failure, one frame a line; nothing
 * after SLIBErrBacktraceFree until the next failure. The prints leave errno
 * unchanged. */
void SLIBErrBacktracePrint(void);
void SLIBErrBacktraceToConsole(void);
void SLIBErrBacktraceFree(void);

/* Resizes (or allocates) block; size 0 gives null. A null result frees block. */
void *SLIBReallocOrFree(void *block, size_t size);

/* Grow-only buffer: makes *ppData at least cbNeed bytes. 0 or -1. */
int VEMOCheckAndRealloc(void **ppData, unsigned int *pcbAlloc, unsigned int cbNeed);

#ifdef __cplusplus
}
#endif

#endif
