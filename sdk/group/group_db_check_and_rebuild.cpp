// Whether an open group set still answers for the group files, and what to
// do when it does not: rebuild it, or only open the live files again.
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBCheckAndRebuild(PVEMOGROUPDB *ppDb)
{
    if (ppDb == nullptr || *ppDb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PVEMOGROUPDB db = *ppDb;
    if (!slib::group::AllOpen(db)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const slib::group::SetAt set(SZD_GROUP_DB);
    switch (slib::cache::CheckSet(set.layout(), slib::group::StoresOf(db).data(), true)) {
    case slib::cache::Decision::kNone: return 0;
    case slib::cache::Decision::kFail: return -1;
    case slib::cache::Decision::kRebuild:
        // Processes that found the set stale at the same moment take turns
        // at the guard; the ones after the first find it rebuilt.
        if (slib::cache::RebuildSet(set.layout(), slib::cache::Rebuild::kUnlessCurrent) != 0) {
            if (SLIBErrGet() != SLIB_ERR_RENAME && SLIBErrGet() != SLIB_ERR_DENIED) SLIB_ERR_SET(SLIB_ERR_OPEN);
            SLIB_LOG("VEMOGroupDBRebuild failed, vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
        // The held files were replaced; the mark is for other holders of
        // them, who also see that the path names another file.
        slib::cache::MarkDeprecated(slib::group::kStores, db);
        break;
    case slib::cache::Decision::kReopen: break;
    }
    if (VEMOGroupDBOpenFile(ppDb, SZD_GROUP_DB) < 0) {
        SLIB_LOG("VEMOGroupDBOpenFile() Error, SLIBError=(0x%04X)", SLIBErrGet());
        return -1;
    }
    return 1;
}
