// The live set, opened for one operation and checked against the text files.
#include "slib_module.h"
#include "user_internal.h"
#include "user_write_internal.h"

extern "C" PVEMOUSERDB VEMOUserDBOpen(void)
{
    // The files are whole again before anything is read from them.
    slib::user::FinishInterruptedDump();
    PVEMOUSERDB db = nullptr;
    const int opened = VEMOUserDBOpenFile(&db, SZD_USER_DB);
    if (opened < 0) {
        return nullptr;
    }
    // A set just built is current; one found in place may be stale.
    if (opened == 0 && VEMOUserDBCheckAndRebuild(&db) < 0) {
        const slib::ErrnoKept keep;
        (void)VEMOUserDBClose(db);
        return nullptr;
    }
    return db;
}
