// Closing a set: each store's close writes its pages, so each is reported.
#include <cstdlib>

#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBClose(PVEMOGROUPDB pDb)
{
    if (pDb == nullptr) {
        return 0;
    }
    int rc = 0;
    for (const auto &store : slib::group::kStores) {
        PVEMOBDB &bdb = pDb->*store.field;
        if (bdb != nullptr && VEMOBDbClose(bdb) != 0) {
            rc = -1;
        }
        bdb = nullptr;
    }
    std::free(pDb);
    return rc;
}
