// Helpers shared by the network modules.
#pragma once

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "owner/owner.h"

namespace slib::net {

// An IPv4 datagram socket for interface requests; empty when none can be made.
inline owner::UniqueFd OpenIfSocket()
{
    return owner::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// Interface names longer than this are refused before any request.
constexpr size_t kMaxIfName = 16;

// Prepares a request for the interface name. False when the name does not
// fit the request: cut short, it could name another interface.
inline bool FillIfName(ifreq &req, const char *name)
{
    std::memset(&req, 0, sizeof req);
    if (std::strlen(name) >= sizeof req.ifr_name) return false;
    std::strcpy(req.ifr_name, name);
    return true;
}

// Names the bond and MTU operations put into file paths, settings keys and
// program arguments: 1 to 15 characters of [A-Za-z0-9._-]. Nothing else may
// reach them, so a name can neither leave its directory nor break a line.
inline bool IsInterfaceName(const char *name)
{
    if (name == nullptr) return false;
    size_t n = 0;
    for (; name[n] != '\0'; ++n) {
        const char c = name[n];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok || n >= 15) return false;
    }
    return n > 0;
}

// The settings key of an interface's MTU, "<name>_mtu", into a 12-byte
// buffer. False for a name that is no interface name or whose key would not
// fit: cut short, it would be another interface's key.
inline bool MTUKey(const char *name, char (&key)[12])
{
    if (!IsInterfaceName(name) || std::strlen(name) + sizeof "_mtu" > sizeof key) return false;
    std::strcpy(key, name);
    std::strcat(key, "_mtu");
    return true;
}

// An MTU as the settings keep it: decimal digits only, so that the stored
// value can neither end its quotes nor its line.
inline bool IsMTUText(const char *text)
{
    if (text == nullptr || *text == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 9) return false;
    }
    return true;
}

// A file of the bonding driver about one bond:
// "/sys/class/net/<bond>/bonding/<file>".
inline std::string BondingFile(const char *bond, const char *file)
{
    return std::string("/sys/class/net/") + bond + "/bonding/" + file;
}

// The interface file of an interface.
inline std::string InterfaceFile(const char *name)
{
    return std::string("/etc/sysconfig/network-scripts/ifcfg-") + name;
}

}  // namespace slib::net
