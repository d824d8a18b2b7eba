// Recording which version of its text file a cache was built from.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbConfSyncTimeSet(PVEMOBDB pBdb, time_t syncTime)
{
    // The record holds 32 bits; the comparison in VEMOBDbIsNeedToRebuild
    // takes the same bits.
    return slib::bdb::MarkerIntSet(pBdb, SZK_VEMO_BDB_SYNC_TIME, CBK_VEMO_BDB_SYNC_TIME,
                                   static_cast<int32_t>(syncTime));
}
