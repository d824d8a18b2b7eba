// Opening a set of cache files, or building a complete one when it is not
// all there.
//
// A set with a missing or unusable file is never filled in place: the
// surviving files already hold records, and the uid index keeps duplicate
// keys, so a build into them would list users twice. Nor may two processes
// build into the same new files. A fresh set is built under the rebuild's
// guard and renamed into place, exactly as a rebuild does.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

UniqueDb OpenExisting(const std::string &base, bool *pRepairable)
{
    *pRepairable = false;
    UniqueDb db = NewHandle();
    if (!db) {
        return nullptr;
    }
    for (const auto &store : kStores) {
        const std::string path = base + store.suffix;
        PVEMOBDB bdb = VEMOBDbOpen(path.c_str(), O_RDWR, store.allowDup ? 1 : 0);
        if (bdb == nullptr) {
            // A link planted at the path is replaced by the renames of a
            // fresh set (rename replaces the link, never its target).
            const unsigned int code = SLIBErrGet();
            *pRepairable = code == SLIB_ERR_NO_SUCH_FILE || code == SLIB_ERR_DB_INVALID ||
                           (code == SLIB_ERR_OPEN && SLIBErrErrnoGet() == ELOOP);
            return nullptr;
        }
        db.get()->*store.field = bdb;
    }
    return db;
}

}  // namespace slib::user

extern "C" int VEMOUserDBOpenFile(PVEMOUSERDB *ppDb, const char *szBase)
{
    if (ppDb == nullptr || szBase == nullptr || szBase[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string base(szBase);
    int result = 0;
    bool repairable = false;
    slib::user::UniqueDb db = slib::user::OpenExisting(base, &repairable);
    if (!db) {
        if (!repairable) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", szBase, SLIBErrGet());
            return -1;
        }
        if (slib::user::RebuildSet(base, slib::user::Rebuild::kUnlessCurrent) != 0) {
            return -1;
        }
        db = slib::user::OpenExisting(base, &repairable);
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
