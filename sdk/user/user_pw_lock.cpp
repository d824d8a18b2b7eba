// The read operations' hold on lock_pw: shared, so that readers run side by
// side while the account writers (who take it exclusive) wait for them.
#include "slib/file.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

namespace {
constexpr int kLockTimeoutSeconds = 5;
}

SharedPwLock::SharedPwLock()
{
    // The lock records why it was not had (SLIB_ERR_LOCK after the timeout).
    held_ = ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED, kLockTimeoutSeconds) == 0;
}

SharedPwLock::~SharedPwLock()
{
    if (held_) {
        const slib::ErrnoKept keep;
        (void)SLIBFileUnlock(SLIB_LOCK_PW);
    }
}

bool SharedPwLock::Release()
{
    if (!held_) return true;
    held_ = false;
    if (SLIBFileUnlock(SLIB_LOCK_PW) != 0) {
        SLIB_ERR_SET(SLIB_ERR_UNLOCK);
        return false;
    }
    return true;
}

}  // namespace slib::user
