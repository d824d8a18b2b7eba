// Helpers shared by the network modules.
#pragma once

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace slib::net {

// An IPv4 datagram socket for interface requests, closed with the object.
class IfSocket {
public:
    IfSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~IfSocket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    IfSocket(const IfSocket &) = delete;
    IfSocket &operator=(const IfSocket &) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Interface names longer than this are refused before any request.
constexpr size_t kMaxIfName = 16;

inline void FillIfName(ifreq &req, const char *name)
{
    std::memset(&req, 0, sizeof req);
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
}

}  // namespace slib::net
