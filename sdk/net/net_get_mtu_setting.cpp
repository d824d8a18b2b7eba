// The MTU an interface runs with now.
#include <sys/ioctl.h>

#include "net_internal.h"
#include "slib/net.h"
#include "slib_module.h"

extern "C" int VEMONetGetMTUSetting(const char *szIfName)
{
    // As in VEMONetGetEthInfo, a 16-character name passes this check and is refused by FillIfName.
    if (szIfName == nullptr || std::strlen(szIfName) > slib::net::kMaxIfName) {
        SLIB_LOG("interface name is too long");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const owner::UniqueFd sock = slib::net::OpenIfSocket();
    if (!sock) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    ifreq req;
    // A name that does not fit, or an interface that cannot be asked, returns 0 with no library
    // code set. This keeps it apart from the -1 for a bad parameter.
    if (!slib::net::FillIfName(req, szIfName) || ioctl(sock.get(), SIOCGIFMTU, &req) != 0) return 0;
    return req.ifr_mtu;
}
