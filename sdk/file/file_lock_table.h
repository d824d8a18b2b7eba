// The process's lock table: one entry per lock file under /tmp/lock/, in
// the fixed order in which requests take them. Requests of one process nest
// by reference count; the descriptor is the process's hold on the file's
// advisory lock (flock), released when the count falls to 0.
#ifndef SLIB_FILE_LOCK_TABLE_H
#define SLIB_FILE_LOCK_TABLE_H

#include <cstddef>

#include "owner/owner.h"

namespace slib_file {

struct LockEntry {
    int bit;             // SLIB_LOCK_* bit of the lock mask
    const char *path;    // the lock file
    owner::UniqueFd fd;  // the open lock file; empty when this process holds nothing
    int refs;            // nested holds; 0 when closed
    int mode;            // SLIB_LOCK_SHARED or SLIB_LOCK_EXCLUSIVE while open
};

constexpr size_t kLockEntryCount = 18;

// The table, kLockEntryCount entries in request order.
LockEntry *LockTable();

// Drops the hold of an entry this process has open: unlock and close.
// Returns 0, or -1 when the unlock or the close failed (the entry is closed
// either way). Records no error code.
int CloseLockEntry(LockEntry &entry, bool unlock);

}  // namespace slib_file

#endif
