// Whether an open set still answers for the text files, and what to do
// when it does not: rebuild it, or only open the live files again.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserDBCheckAndRebuild(PVEMOUSERDB *ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PVEMOUSERDB db = *ppDb;
    if (!slib::user::AllOpen(db)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const slib::user::SetAt set(SZD_USER_DB);
    switch (slib::cache::CheckSet(set.layout(), slib::user::StoresOf(db).data(), true)) {
    case slib::cache::Decision::kNone: return 0;
    case slib::cache::Decision::kFail: return -1;
    case slib::cache::Decision::kRebuild:
        // Readers that found the set stale at the same moment take turns at
        // the guard; the ones after the first find it rebuilt.
        if (slib::cache::RebuildSet(set.layout(), slib::cache::Rebuild::kUnlessCurrent) != 0) {
            if (SLIBErrGet() != SLIB_ERR_RENAME && SLIBErrGet() != SLIB_ERR_DENIED) SLIB_ERR_SET(SLIB_ERR_OPEN);
            SLIB_LOG("VEMOUserDBRebuild failed, vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
        // The held files were replaced; the mark is for other holders of
        // them, who also see that the path names another file.
        slib::cache::MarkDeprecated(slib::user::kStores, db);
        break;
    case slib::cache::Decision::kReopen: break;
    }
    if (VEMOUserDBOpenFile(ppDb, SZD_USER_DB) < 0) {
        SLIB_LOG("VEMOUserDBOpenFile() Error, SLIBError=(0x%04X)", SLIBErrGet());
        return -1;
    }
    return 1;
}
