// The frame of every read operation: each opens the set after locking and
// closes it before unlocking, so that no writer changes the files under it.
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

int WithUserDb(const std::function<int(PVEMOUSERDB)> &fn)
{
    SharedPwLock lock;
    if (!lock.held()) {
        return -1;
    }
    UniqueDb db(VEMOUserDBOpen());
    if (!db) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    const int rc = fn(db.get());
    {
        // A reader wrote nothing: what its close reports changes no answer.
        const slib::ErrnoKept keep;
        const unsigned int code = SLIBErrGet();
        (void)VEMOUserDBClose(db.release());
        SLIBErrSetCode(code);
    }
    if (!lock.Release()) {
        return -1;
    }
    return rc;
}

}  // namespace slib::user
