// The store's 4-byte markers: a signed integer in host byte order, the
// layout every reader of these files expects.
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::bdb {

int MarkerIntSet(PVEMOBDB pBdb, const char *key, unsigned int cbKey, int32_t value)
{
    return VEMOBDbSet(pBdb, key, cbKey, &value, sizeof value);
}

MarkerRead MarkerIntGet(PVEMOBDB pBdb, const char *key, unsigned int cbKey, int32_t *value)
{
    void *buf = nullptr;
    unsigned int cb = 0;
    const int rc = VEMOBDbGet(pBdb, key, cbKey, &buf, &cb);
    const owner::UniqueMalloc<void> owned(buf);
    if (rc != 0) {
        return SLIBErrGet() == SLIB_ERR_NOT_FOUND ? MarkerRead::kMissing : MarkerRead::kFailed;
    }
    if (cb != sizeof *value) {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return MarkerRead::kMalformed;
    }
    std::memcpy(value, buf, sizeof *value);
    return MarkerRead::kValue;
}

}  // namespace slib::bdb
