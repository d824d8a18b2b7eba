// The live group set, opened for one operation and checked against the
// group files.
#include "group_internal.h"
#include "slib_module.h"

extern "C" PVEMOGROUPDB VEMOGroupDBOpen(void)
{
    PVEMOGROUPDB db = nullptr;
    const int opened = VEMOGroupDBOpenFile(&db, SZD_GROUP_DB);
    if (opened < 0) {
        return nullptr;
    }
    // A set just built is current; one found in place may be stale.
    if (opened == 0 && VEMOGroupDBCheckAndRebuild(&db) < 0) {
        const slib::ErrnoKept keep;
        (void)VEMOGroupDBClose(db);
        return nullptr;
    }
    return db;
}
