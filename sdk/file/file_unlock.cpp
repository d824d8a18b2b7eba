// Releases settings locks: one nesting level of each entry of the bits.
#include "file_lock_table.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int SLIBFileUnlock(int lockBits)
{
    int rc = 0;
    slib_file::LockEntry *table = slib_file::LockTable();
    for (size_t i = 0; i < slib_file::kLockEntryCount; ++i) {
        slib_file::LockEntry &entry = table[i];
        if (!entry.fd || (entry.bit & lockBits) == 0) {
            continue;
        }
        if (entry.refs > 1) {
            --entry.refs;
            continue;
        }
        // The entry is closed even when the unlock fails: closing the last
        // descriptor ends the hold anyway.
        if (slib_file::CloseLockEntry(entry, true) != 0) {
            SLIB_ERR_SET(SLIB_ERR_UNLOCK);
            rc = -1;
        }
    }
    return rc;
}
