// The group operations' hold on the settings locks. A group build reads the
// user database, so every operation holds lock_pw along with lock_gr; a set
// also holds lock_smb, as a rename rewrites share lists.
#include "group_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace slib::group {

Locks::Locks(int lockMask) : bits_(lockMask & ~SLIB_LOCK_MODE_MASK)
{
    // The lock records why it was not had (SLIB_ERR_LOCK after the timeout).
    held_ = ErrSLIBFileLock(lockMask, kLockTimeoutSeconds) == 0;
}

Locks::~Locks()
{
    if (held_) {
        const slib::ErrnoKept keep;
        (void)SLIBFileUnlock(bits_);
    }
}

bool Locks::Release()
{
    if (!held_) return true;
    held_ = false;
    if (SLIBFileUnlock(bits_) != 0) {
        SLIB_ERR_SET(SLIB_ERR_UNLOCK);
        return false;
    }
    return true;
}

}  // namespace slib::group
