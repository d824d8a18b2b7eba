// The interfaces that are up, filtered by class, sorted by name.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "net_internal.h"
#include "slib/net.h"
#include "slib_module.h"

namespace {

// Lists interface names from /proc/net/dev in file order. Leading blanks are skipped, and the text
// up to the colon is kept. Lines without a colon are dropped. If the file cannot be opened, the
// list is empty.
std::vector<std::string> InterfaceNames()
{
    std::vector<std::string> names;
    const owner::UniqueFile fp(std::fopen("/proc/net/dev", "r"));
    if (!fp) return names;
    char line[512];
    for (int n = 0; std::fgets(line, sizeof line, fp.get()) != nullptr; ++n) {
        if (n < 2) continue;  // the two heading lines
        const char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        const char *colon = std::strchr(p, ':');
        if (colon == nullptr) continue;
        // The cut at 15 characters lets every name fit ifr_name with its terminator, so FillIfName
        // accepts it.
        names.emplace_back(p, std::min<size_t>(static_cast<size_t>(colon - p), 15));
    }
    return names;
}

}  // namespace

extern "C" int VEMONetGetInterfaceInfo(VEMONETIFINFO *pInfo, int capacity, int ifClass)
{
    // Class values 0 and 4 are refused. A capacity of 0 is accepted but stops before any
    // interface, returning 0.
    if (capacity < 0 || ifClass == 0 || ifClass == 4) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Loopback and point-to-point interfaces are left out of every class. The not-master and
    // not-slave classes also drop bond masters or bond slaves.
    int excluded = IFF_LOOPBACK | IFF_POINTOPOINT;
    if (ifClass == VEMONET_CLASS_NOT_MASTER) excluded |= IFF_MASTER;
    if (ifClass == VEMONET_CLASS_NOT_SLAVE) excluded |= IFF_SLAVE;

    const owner::UniqueFd sock = slib::net::OpenIfSocket();
    if (!sock) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    int count = 0;
    for (const std::string &name : InterfaceNames()) {
        // Names past the capacity are never examined, so which interfaces are kept follows /proc
        // order. The sort below orders only those kept.
        if (count >= capacity) break;
        ifreq req;
        slib::net::FillIfName(req, name.c_str());
        // An interface whose flags cannot be read is skipped and not counted.
        if (ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) continue;
        const int flags = req.ifr_flags;
        if (!(flags & IFF_UP) || (flags & excluded)) continue;
        // With pInfo null, only the count of matching interfaces (at most capacity) is returned.
        if (pInfo != nullptr) {
            VEMONETIFINFO &info = pInfo[count];
            std::snprintf(info.szName, sizeof info.szName, "%s", name.c_str());
            info.flags = flags;
            info.linkState = (flags & IFF_RUNNING) ? 2 : 0;
            // FillIfName clears req again because each ioctl writes its answer into the same
            // union.
            slib::net::FillIfName(req, name.c_str());
            // When the hardware or address query fails, those fields keep whatever the caller's
            // array held.
            if (ioctl(sock.get(), SIOCGIFHWADDR, &req) == 0) {
                std::memcpy(info.hwAddr, req.ifr_hwaddr.sa_data, sizeof info.hwAddr);
            }
            slib::net::FillIfName(req, name.c_str());
            if (ioctl(sock.get(), SIOCGIFADDR, &req) == 0) {
                const auto *addr = reinterpret_cast<const sockaddr_in *>(&req.ifr_addr);
                inet_ntop(AF_INET, &addr->sin_addr, info.szIP, sizeof info.szIP);
            }
        }
        ++count;
    }
    if (pInfo != nullptr) {
        std::sort(pInfo, pInfo + count,
                  [](const VEMONETIFINFO &a, const VEMONETIFINFO &b) { return std::strcmp(a.szName, b.szName) < 0; });
    }
    return count;
}
