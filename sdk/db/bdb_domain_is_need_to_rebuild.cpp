// Whether the domain entries are due to be loaded again.
#include "bdb_internal.h"
#include "slib_module.h"

namespace slib::bdb {

int DomainIsNeedToRebuildAt(PVEMOBDB pBdb, time_t now)
{
    if (pBdb == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return 0;
    }
    int32_t stored = 0;
    switch (MarkerIntGet(pBdb, SZK_VEMO_BDB_EXPIRE_TIME, CBK_VEMO_BDB_EXPIRE_TIME, &stored)) {
    case MarkerRead::kValue: break;
    case MarkerRead::kMissing:
    case MarkerRead::kMalformed: return 1;
    case MarkerRead::kFailed: return 0;
    }
    // Unsigned 32-bit difference: a clock that went back gives a huge age,
    // and the entries are loaded again rather than trusted for ever.
    const uint32_t age = static_cast<uint32_t>(static_cast<int32_t>(now)) - static_cast<uint32_t>(stored);
    return age > VEMO_BDB_DOMAIN_EXPIRE_SECONDS ? 1 : 0;
}

}  // namespace slib::bdb

extern "C" int VEMOBDbDomainIsNeedToRebuild(PVEMOBDB pBdb)
{
    return slib::bdb::DomainIsNeedToRebuildAt(pBdb, time(nullptr));
}
