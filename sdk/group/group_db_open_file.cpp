// Opening a set of group cache files, or building a complete one when it is
// not all there.
//
// A set with a missing or unusable file is never filled in place: the
// surviving files already hold records, and the gid index keeps duplicate
// keys, so a build into them would list groups twice. A fresh set is built
// under the rebuild's guard and renamed into place, exactly as a rebuild
// does.
#include "group_internal.h"
#include "slib_module.h"

namespace {

// The live stores of the set, moved into a new handle; null with the code.
slib::group::UniqueDb OpenInto(const slib::group::SetAt &set, bool *pRepairable)
{
    slib::cache::Stores stores(std::size(slib::group::kStores));
    if (!slib::cache::OpenExisting(set.spec(), stores, pRepairable)) {
        return nullptr;
    }
    slib::group::UniqueDb db = slib::group::NewHandle();
    if (!db) {
        return nullptr;
    }
    for (size_t i = 0; i < std::size(slib::group::kStores); ++i) {
        db.get()->*slib::group::kStores[i].field = stores[i];
        stores[i] = nullptr;
    }
    return db;
}

}  // namespace

extern "C" int VEMOGroupDBOpenFile(PVEMOGROUPDB *ppDb, const char *szBase)
{
    if (ppDb == nullptr || szBase == nullptr || szBase[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const slib::group::SetAt set(szBase);
    int result = 0;
    bool repairable = false;
    slib::group::UniqueDb db = OpenInto(set, &repairable);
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
        (void)VEMOGroupDBClose(*ppDb);
    }
    *ppDb = db.release();
    return result;
}
