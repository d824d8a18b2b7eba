// Replacing the live group cache by a set built afresh from the group files.
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBRebuild(void)
{
    if (slib::cache::RebuildSet(slib::group::SetAt(SZD_GROUP_DB).layout(), slib::cache::Rebuild::kAlways) != 0) {
        // A rename that failed keeps its own code: the new set was built.
        if (SLIBErrGet() != SLIB_ERR_RENAME && SLIBErrGet() != SLIB_ERR_DENIED) {
            SLIB_ERR_SET(SLIB_ERR_OPEN);
        }
        return -1;
    }
    return 0;
}
