// Sets an interface's MTU: at run time on a gigabit link, and always in the
// stored settings.
#include <unistd.h>

#include "net_internal.h"
#include "slib/net.h"
#include "slib_module.h"

extern "C" int VEMONetSetMTUValue(const char *szMTU, const char *szIfName)
{
    // Refused before the running MTU changes: a value that cannot be stored
    // would be lost at the next start of networking.
    char key[12];
    if (!slib::net::IsMTUText(szMTU) || !slib::net::MTUKey(szIfName, key)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    bool failed = false;
    VEMOETHINFO eth{-1, -1, -1};
    if (VEMONetGetEthInfo(&eth, szIfName) != 0) {
        SLIB_LOG("Can not get EthInfo(%X).", SLIBErrGet());
        eth.speed = 100;
        failed = true;
    }
    if (eth.speed == 1000) {
        if (VEMONetSetMTUEth(szMTU, szIfName) != 0) {
            SLIB_LOG("Failed to ifconfig MTU Value(0x%04X)", SLIBErrGet());
            failed = true;
        }
        // The link renegotiates after an MTU change; give it time before anything else touches it.
        sleep(5);
    }
    if (VEMONetConfSetMTUValue(szMTU, szIfName) != 0) {
        SLIB_LOG("Failed to ifconfig MTU Value(0x%04X)", SLIBErrGet());
        return -1;
    }
    return failed ? -1 : 0;
}
