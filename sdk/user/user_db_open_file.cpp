// Opening a set of cache files, or building a complete one when it is not
// all there.
//
// A set with a missing or unusable file is never filled in place: the
// surviving files already hold records, and the uid index keeps duplicate
// keys, so a build into them would list users twice. A fresh set is built
// under the rebuild's guard and renamed into place, exactly as a rebuild
// does.
#include "slib_module.h"
#include "user_internal.h"

namespace {

// The live stores of the set, moved into a new handle; null with the code.
slib::user::UniqueDb OpenInto(const slib::user::SetAt &set, bool *pRepairable)
{
    slib::cache::Stores stores(std::size(slib::user::kStores));
    if (!slib::cache::OpenExisting(set.spec(), stores, pRepairable)) {
        return nullptr;
    }
    slib::user::UniqueDb db = slib::user::NewHandle();
    if (!db) {
        return nullptr;
    }
    for (size_t i = 0; i < std::size(slib::user::kStores); ++i) {
        db.get()->*slib::user::kStores[i].field = stores[i];
        stores[i] = nullptr;
    }
    return db;
}

}  // namespace

extern "C" int VEMOUserDBOpenFile(PVEMOUSERDB *ppDb, const char *szBase)
{
    if (ppDb == nullptr || szBase == nullptr || szBase[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const slib::user::SetAt set(szBase);
    int result = 0;
    bool repairable = false;
    slib::user::UniqueDb db = OpenInto(set, &repairable);
    if (!db) {
        if (!repairable) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", szBase, SLIBErrGet());
            return -1;
        }
        if (slib::cache::RebuildSet(set.spec(), slib::cache::Rebuild::kUnlessCurrent) != 0) {
            return -1;
        }
        db = OpenInto(set, &repairable);
        if (!db) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", szBase, SLIBErrGet());
            return -1;
        }
        result = 1;
    }
    if (*ppDb != nullptr) {
        (void)VEMOUserDBClose(*ppDb);
    }
    *ppDb = db.release();
    return result;
}
