// Helpers shared by the network modules.
#pragma once

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "owner/owner.h"

namespace slib::net {

// An IPv4 datagram socket for interface requests; empty when none can be made.
inline owner::UniqueFd OpenIfSocket()
{
    return owner::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// Interface names longer than this are refused before any request.
constexpr size_t kMaxIfName = 16;

inline void FillIfName(ifreq &req, const char *name)
{
    std::memset(&req, 0, sizeof req);
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
}

}  // namespace slib::net
