// What the record-store modules share: the B-tree library's descriptors,
// the translation of its errno values into library codes, the 4-byte
// markers, and the clock-free forms of the domain expiry (the public
// operations pass the current time).
#ifndef SLIB_BDB_INTERNAL_H
#define SLIB_BDB_INTERNAL_H

#include <db_185.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <cstdint>
#include <ctime>

#include "slib/bdb.h"
#include "slib/err.h"

// Building blocks of the descriptors the B-tree library takes and returns.
extern "C" {
// Points pDbt at cb bytes of pData. -1 (SLIB_ERR_BAD_PARAMETER) for a null
// descriptor.
int VEMOBDbDbtSet(DBT *pDbt, const void *pData, size_t cb);
// Copies the bytes pDbt points at into a grow-only buffer and stores their
// number in *pcbBuf. An empty record copies nothing and gives length 0.
int VEMOBDbDbtCopyout(const DBT *pDbt, void **ppBuf, unsigned int *pcbBuf);
}

namespace slib::bdb {

// The library's code for a failed read (get, seq).
inline unsigned int ReadErrorCode(int err)
{
    switch (err) {
    case EIO: return SLIB_ERR_IO;
    case EINTR: return SLIB_ERR_INTERRUPTED;
    default: return SLIB_ERR_DB_READ;
    }
}

// The library's code for a failed write (put, del, close); otherCode stands
// for every errno without a code of its own.
inline unsigned int WriteErrorCode(int err, unsigned int otherCode)
{
    switch (err) {
    case EINTR: return SLIB_ERR_INTERRUPTED;
    case EIO: return SLIB_ERR_IO;
    case ENOSPC: return SLIB_ERR_NO_SPACE;
    default: return otherCode;
    }
}

// The library's code for a refused open; 0 for an errno that has none (the
// caller then logs the errno and records SLIB_ERR_OPEN).
inline unsigned int OpenErrorCode(int err)
{
    switch (err) {
    case EINVAL: return SLIB_ERR_DB_INVALID;
    case EACCES: return SLIB_ERR_DENIED;
    case ENOSPC: return SLIB_ERR_NO_SPACE;
    case ENOENT: return SLIB_ERR_NO_SUCH_FILE;
    default: return 0;
    }
}

// The code of a failed close: its pages did not all reach the file.
inline unsigned int CloseErrorCode(int err)
{
    if (err == EROFS) {
        return SLIB_ERR_READ_ONLY;
    }
    return WriteErrorCode(err, SLIB_ERR_DB_WRITE);
}

// Grow-only key and value buffers a cursor reuses from record to record.
struct CursorBuffers {
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *value = nullptr;
    unsigned int cbValue = 0;
    CursorBuffers() = default;
    CursorBuffers(const CursorBuffers &) = delete;
    CursorBuffers &operator=(const CursorBuffers &) = delete;
    ~CursorBuffers()
    {
        std::free(key);
        std::free(value);
    }
};

// Walks the data records of store from its first, calling fn(key, value)
// with each (both up to their NUL); 0 at the end of the walk, -1 when a
// cursor step fails (its code set) or fn returns false.
int WalkStore(PVEMOBDB store, const std::function<bool(const std::string &key, const std::string &value)> &fn);

inline bool IsMarker(const void *key, size_t cb)
{
    return cb > 0 && *static_cast<const char *>(key) == '#';
}

// Stores a 4-byte marker (host byte order) under key.
int MarkerIntSet(PVEMOBDB pBdb, const char *key, unsigned int cbKey, int32_t value);

enum class MarkerRead {
    kValue,      // *value holds the marker
    kMissing,    // no record under the key (SLIB_ERR_NOT_FOUND)
    kMalformed,  // the value is not 4 bytes (SLIB_ERR_FORMAT)
    kFailed,     // the read failed; the code says why
};
MarkerRead MarkerIntGet(PVEMOBDB pBdb, const char *key, unsigned int cbKey, int32_t *value);

// Whether a failed read of a marker may succeed if asked again later (no
// memory, an interruption, an I/O error), rather than being a fault of the
// file that only a new file cures.
inline bool ReadMayRecover(unsigned int code)
{
    switch (code) {
    case SLIB_ERR_OUT_OF_MEMORY:
    case SLIB_ERR_INTERRUPTED:
    case SLIB_ERR_IO:
    case SLIB_ERR_BAD_PARAMETER: return true;
    default: return false;
    }
}

// Which version of its text file a store was built from, beyond the
// seconds of "#VEMO@SYNC@TIME": a marker like any other ("#" first, so
// readers that do not know it step over it), its value the file's inode,
// size and the nanoseconds of its modification time (the format is in
// bdb_sync_version.cpp).
inline constexpr char kSyncVersionKey[] = "#VEMO@SYNC@STAT";
inline constexpr unsigned int kCbSyncVersionKey = sizeof kSyncVersionKey - 1;

// Records st (the text file as the store now answers for it): its
// modification time as the sync time, then the version marker.
int SyncVersionSet(PVEMOBDB pBdb, const struct stat &st);

// VEMOBDbIsNeedToRebuild against the whole of st: 1 when the seconds
// differ, or when the store has a version marker that st does not match
// (or one it cannot use); 0 when the seconds match and the marker does too,
// or there is none (a store an older library wrote); -1 when that cannot be
// told now.
int IsNeedToRebuildFor(PVEMOBDB pBdb, const struct stat &st);

// The domain expiry against a given current time.
int DomainExpireTimeSetAt(PVEMOBDB pBdb, time_t now);
int DomainIsNeedToRebuildAt(PVEMOBDB pBdb, time_t now);

}  // namespace slib::bdb

#endif
