// Link speed, duplex and MTU of an Ethernet interface.
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "net_internal.h"
#include "slib/net.h"
#include "slib_module.h"

extern "C" int VEMONetGetEthInfo(VEMOETHINFO *pInfo, const char *szIfName)
{
    // kMaxIfName is 16, so a 16-character name passes this check and is only refused by FillIfName
    // below.
    if (pInfo == nullptr || szIfName == nullptr || std::strlen(szIfName) > slib::net::kMaxIfName) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const owner::UniqueFd sock = slib::net::OpenIfSocket();
    if (!sock) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    ifreq req;
    // A 16-character name names no interface: the request fails as the
    // kernel's would (ENODEV).
    const bool fits = slib::net::FillIfName(req, szIfName);
    req.ifr_data = reinterpret_cast<char *>(&cmd);
    if (!fits) errno = ENODEV;
    // When the driver does not support the query (EOPNOTSUPP), speed and duplex are left untouched
    // and the MTU is still read. Any other failure, including the ENODEV set above, returns -1.
    if (fits && ioctl(sock.get(), SIOCETHTOOL, &req) == 0) {
        const unsigned speed = ethtool_cmd_speed(&cmd);
        // Only 10, 100 and 1000 are kept; 2500, 10000 or an unknown speed become -1.
        pInfo->speed = (speed == 10 || speed == 100 || speed == 1000) ? static_cast<int>(speed) : -1;
        pInfo->duplex = (cmd.duplex == DUPLEX_HALF || cmd.duplex == DUPLEX_FULL) ? cmd.duplex : -1;
    } else if (errno != EOPNOTSUPP) {
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }
    const int mtu = VEMONetGetMTUSetting(szIfName);
    // VEMONetGetMTUSetting returns 0 for an interface it cannot ask, so that case ends here too.
    if (mtu <= 0) {
        pInfo->mtu = -1;
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }
    pInfo->mtu = mtu;
    return 0;
}
