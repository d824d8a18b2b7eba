// Recording when the domain entries were loaded.
#include "bdb_internal.h"
#include "slib_module.h"

namespace slib::bdb {

int DomainExpireTimeSetAt(PVEMOBDB pBdb, time_t now)
{
    return MarkerIntSet(pBdb, SZK_VEMO_BDB_EXPIRE_TIME, CBK_VEMO_BDB_EXPIRE_TIME, static_cast<int32_t>(now));
}

}  // namespace slib::bdb

extern "C" int VEMOBDbDomainExpireTimeSet(PVEMOBDB pBdb)
{
    return slib::bdb::DomainExpireTimeSetAt(pBdb, time(nullptr));
}
