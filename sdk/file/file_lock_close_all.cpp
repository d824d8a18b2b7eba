// Forgets every lock of this process without releasing it: for a child just
// forked, whose descriptors share the parent's holds. An explicit unlock
// there would release the parent's lock; closing only drops the child's copy.
#include "file_lock_table.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int SLIBFileLockCloseAll(void)
{
    int rc = 0;
    slib_file::LockEntry *table = slib_file::LockTable();
    for (size_t i = 0; i < slib_file::kLockEntryCount; ++i) {
        if (table[i].fd && slib_file::CloseLockEntry(table[i], false) != 0) {
            SLIB_ERR_SET(SLIB_ERR_UNLOCK);
            rc = -1;
        }
    }
    return rc;
}
