// The live store, opened for one operation and checked against smb.conf.
#include "share_internal.h"
#include "slib_module.h"

extern "C" PVEMOBDB VEMOShareDBOpen(void)
{
    PVEMOBDB db = nullptr;
    const int opened = VEMOShareDBOpenFile(&db, SZF_SHARE_DB);
    if (opened < 0) {
        return nullptr;
    }
    // A store just built is current; one found in place may be stale.
    if (opened == 0 && VEMOShareDBCheckAndRebuild(&db) < 0) {
        const slib::ErrnoKept keep;
        (void)VEMOShareDBClose(db);
        return nullptr;
    }
    return db;
}
