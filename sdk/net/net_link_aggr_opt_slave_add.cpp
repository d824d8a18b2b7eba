// Adds a port to a bond record, keeping the names sorted and unique.
#include <cstdlib>
#include <cstring>

#include "slib/net.h"
#include "slib_module.h"

extern "C" int VEMONetLinkAggrOptSlaveAdd(VEMONETLINKAGGR *pAggr, const char *szSlave)
{
    if (pAggr == nullptr || szSlave == nullptr || szSlave[0] == '\0' || pAggr->slaveCount < 0 ||
        pAggr->slaveCount > VEMONET_MAX_SLAVES) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (pAggr->slaveCount == VEMONET_MAX_SLAVES) {
        SLIB_ERR_SET(SLIB_ERR_SLAVE_FULL);
        return -1;
    }
    constexpr size_t kNameSize = sizeof pAggr->szSlaves[0];
    char name[kNameSize] = {};
    std::strncpy(name, szSlave, kNameSize - 1);  // the record holds 15 characters
    char(*const slaves)[kNameSize] = pAggr->szSlaves;
    for (int i = 0; i < pAggr->slaveCount; ++i) {
        if (std::strncmp(slaves[i], name, kNameSize) == 0) {
            SLIB_ERR_SET(SLIB_ERR_SLAVE_EXISTS);
            return -1;
        }
    }
    std::memcpy(slaves[pAggr->slaveCount], name, kNameSize);
    ++pAggr->slaveCount;
    // The whole list, also names a caller put in out of order.
    std::qsort(slaves, static_cast<size_t>(pAggr->slaveCount), kNameSize, [](const void *a, const void *b) {
        return std::strncmp(static_cast<const char *>(a), static_cast<const char *>(b), kNameSize);
    });
    return 0;
}
