// Replacing the live cache by a set built afresh from the text files.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserDBRebuild(void)
{
    if (slib::cache::RebuildSet(slib::user::SetAt(SZD_USER_DB).layout(), slib::cache::Rebuild::kAlways) != 0) {
        // A rename that failed keeps its own code: the new set was built.
        if (SLIBErrGet() != SLIB_ERR_RENAME && SLIBErrGet() != SLIB_ERR_DENIED) {
            SLIB_ERR_SET(SLIB_ERR_OPEN);
        }
        return -1;
    }
    return 0;
}
