// Whether a rebuild has replaced the cache file this handle has open.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbDeprecatedGet(PVEMOBDB pBdb)
{
    int32_t value = 0;
    if (slib::bdb::MarkerIntGet(pBdb, SZK_VEMO_BDB_DEPRECATED, CBK_VEMO_BDB_DEPRECATED, &value) !=
        slib::bdb::MarkerRead::kValue) {
        return -1;
    }
    return value;
}
