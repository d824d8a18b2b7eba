// Opening a set of group cache files, or building a complete one when it is
// not all there (see OpenOrBuild).
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBOpenFile(PVEMOGROUPDB *ppDb, const char *szBase)
{
    if (ppDb == nullptr || szBase == nullptr || szBase[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::group::UniqueDb db;
    const auto opened = slib::cache::OpenOrBuild(slib::group::SetAt(szBase), slib::group::NewHandle, &db);
    if (opened == slib::cache::Opened::kOpenFailed) {
        SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", szBase, SLIBErrGet());
        return -1;
    }
    if (opened == slib::cache::Opened::kBuildFailed) {
        return -1;
    }
    if (*ppDb != nullptr) {
        (void)VEMOGroupDBClose(*ppDb);
    }
    *ppDb = db.release();
    return opened == slib::cache::Opened::kBuilt ? 1 : 0;
}
