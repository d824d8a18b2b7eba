// Marking a cache file current (0) or replaced by a rebuild (1).
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbDeprecatedSet(PVEMOBDB pBdb, int value)
{
    return slib::bdb::MarkerIntSet(pBdb, SZK_VEMO_BDB_DEPRECATED, CBK_VEMO_BDB_DEPRECATED, value);
}
