// Whether the open store still answers for smb.conf, and what to do when
// it does not: rebuild it, or only open the live file again.
#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareDBCheckAndRebuild(PVEMOBDB *ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PVEMOBDB db = *ppDb;
    const slib::share::SetAt set(SZF_SHARE_DB);
    switch (slib::cache::CheckSet(set.layout(), &db, true)) {
    case slib::cache::Decision::kNone: return 0;
    case slib::cache::Decision::kFail: return -1;
    case slib::cache::Decision::kRebuild:
        // Processes that found the store stale at the same moment take
        // turns at the guard; the ones after the first find it rebuilt.
        if (slib::cache::RebuildSet(set.layout(), slib::cache::Rebuild::kUnlessCurrent) != 0) {
            if (SLIBErrGet() != SLIB_ERR_RENAME && SLIBErrGet() != SLIB_ERR_DENIED) SLIB_ERR_SET(SLIB_ERR_OPEN);
            return -1;
        }
        // The held file was replaced; the mark is for other holders of it,
        // who also see that the path names another file. A damaged file
        // may not take it, and is replaced all the same.
        (void)VEMOBDbDeprecatedSet(db, 1);
        break;
    case slib::cache::Decision::kReopen: break;
    }
    if (VEMOShareDBOpenFile(ppDb, SZF_SHARE_DB) < 0) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    return 1;
}
