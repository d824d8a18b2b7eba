// Changes an interface's MTU at run time.
#include <sys/ioctl.h>

#include <cstdlib>

#include "net_internal.h"
#include "slib/net.h"
#include "slib_module.h"

// Returns 0 when the running MTU was changed, or -1 with the library error set.
extern "C" int VEMONetSetMTUEth(const char *szMTU, const char *szIfName)
{
    if (szMTU == nullptr || szIfName == nullptr || std::strlen(szIfName) > slib::net::kMaxIfName) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const owner::UniqueFd sock = slib::net::OpenIfSocket();
    if (!sock) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    ifreq req;
    const bool fits = slib::net::FillIfName(req, szIfName);
    // Text that is not a number becomes 0 under atoi; no range is checked here, so the kernel
    // alone decides whether the value is accepted.
    req.ifr_mtu = std::atoi(szMTU);
    // A name that FillIfName could not fit and a refused SIOCSIFMTU both report SLIB_ERR_CONVERT.
    if (!fits || ioctl(sock.get(), SIOCSIFMTU, &req) != 0) {
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }
    return 0;
}
