// Whether a cache still matches its text file.
//
// A cache that has no usable sync time (never finished, damaged, written by
// something else) can only be cured by building it again; answering "cannot
// tell" instead would fail the same check on every later call, and the
// cache would never be rebuilt.
#include "bdb_internal.h"
#include "slib_module.h"

extern "C" int VEMOBDbIsNeedToRebuild(PVEMOBDB pBdb, time_t mtime)
{
    if (pBdb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    int32_t stored = 0;
    switch (slib::bdb::MarkerIntGet(pBdb, SZK_VEMO_BDB_SYNC_TIME, CBK_VEMO_BDB_SYNC_TIME, &stored)) {
    case slib::bdb::MarkerRead::kValue: return stored != static_cast<int32_t>(mtime) ? 1 : 0;
    case slib::bdb::MarkerRead::kMissing:
    case slib::bdb::MarkerRead::kMalformed: return 1;
    case slib::bdb::MarkerRead::kFailed: break;
    }
    // A read that fails for want of memory, or by an interruption or an I/O
    // error, may succeed later: no answer now. Any other failure of the
    // file's own reads will not go away.
    return slib::bdb::ReadMayRecover(SLIBErrGet()) ? -1 : 1;
}
