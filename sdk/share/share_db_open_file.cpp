// Opening the share store, or building it when it is not there or not
// usable. A store is never filled in place: a fresh one is built under the
// rebuild's guard and renamed into place, exactly as a rebuild does, so a
// reader never opens a store half built.
#include <fcntl.h>

#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareDBOpenFile(PVEMOBDB *ppDb, const char *szPath)
{
    if (ppDb == nullptr || szPath == nullptr || szPath[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const slib::share::SetAt set(szPath);
    int result = 0;
    bool repairable = false;
    slib::cache::Stores stores(1);
    if (!slib::cache::OpenExisting(set.layout(), stores, &repairable)) {
        if (!repairable) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", szPath, SLIBErrGet());
            return -1;
        }
        if (slib::cache::RebuildSet(set.layout(), slib::cache::Rebuild::kUnlessCurrent) != 0) {
            return -1;
        }
        if (!slib::cache::OpenExisting(set.layout(), stores, &repairable)) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", szPath, SLIBErrGet());
            return -1;
        }
        result = 1;
    }
    if (*ppDb != nullptr) {
        (void)VEMOShareDBClose(*ppDb);
    }
    *ppDb = stores[0];
    stores[0] = nullptr;
    return result;
}
