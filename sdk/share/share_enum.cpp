// The names of the shares of some kinds, under lock_smb shared so that no
// writer changes the store or smb.conf meanwhile.
#include <cerrno>

#include "share_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

constexpr int kLockTimeoutSeconds = 5;
constexpr int kAllKinds = VEMO_SHARE_KIND_NORMAL | VEMO_SHARE_KIND_USB | VEMO_SHARE_KIND_SATA;

// Walks the open store; the number of names pushed, or -1.
int PushNames(PVEMOBDB db, PSLIBSZLIST *ppList, int kindMask)
{
    PVEMOSHARE raw = nullptr;
    int pushed = 0;
    int rc;
    while ((rc = VEMOShareDBCursorGet(db, &raw)) == 0) {
        if ((slib::share::ShareKindOf(raw->szName) & kindMask) == 0) continue;
        if (SLIBSzListPush(ppList, raw->szName) < 0) {
            SHARE_LOG_AT(LOG_WARNING, "SLIBSzListPush error. errno=%d/%m", errno);
            std::free(raw);
            return -1;
        }
        ++pushed;
    }
    std::free(raw);
    return SLIBErrGet() == SLIB_ERR_DB_END ? pushed : -1;
}

}  // namespace

extern "C" int VEMOShareEnum(PSLIBSZLIST *ppList, int kindMask)
{
    if (ppList == nullptr || *ppList == nullptr || kindMask < 1 || kindMask > kAllKinds) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (ErrSLIBFileLock(SLIB_LOCK_SMB | SLIB_LOCK_SHARED, kLockTimeoutSeconds) != 0) {
        return -1;
    }
    int result;
    {
        const slib::share::UniqueDb db(VEMOShareDBOpen());
        if (!db) {
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            result = -1;
        } else {
            result = PushNames(db.get(), ppList, kindMask);
        }
    }
    if (SLIBFileUnlock(SLIB_LOCK_SMB) != 0) {
        SLIB_ERR_SET(SLIB_ERR_UNLOCK);
        return -1;
    }
    return result;
}
