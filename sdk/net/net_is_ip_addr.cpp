// Tells whether text is an IPv4 address a host may carry.
#include "slib/net.h"
#include "slib_module.h"

extern "C" int VEMONetIsIPAddr(const char *szIP)
{
    unsigned int parts[4] = {0, 0, 0, 0};
    if (VEMONetSepIP(szIP, parts) != 4) return 0;
    // Class A to C only, no loopback; the last number 255 is a broadcast.
    if (parts[0] < 1 || parts[0] > 223 || parts[0] == 127 || parts[1] > 255 || parts[2] > 255 || parts[3] > 254) {
        SLIB_ERR_SET(SLIB_ERR_NOT_IPV4);
        return 0;
    }
    return 1;
}
