#include "private_network.h"

#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sim {
namespace {

std::string Failed(const std::string &what, int err = errno)
{
    return what + ": " + std::strerror(err);
}

// One rtnetlink request, built attribute by attribute.
class LinkRequest {
public:
    explicit LinkRequest(uint16_t type, uint16_t flags)
    {
        Append(nullptr, NLMSG_HDRLEN);
        Header()->nlmsg_type = type;
        Header()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        ifinfomsg info{};
        info.ifi_family = AF_UNSPEC;
        Append(&info, sizeof info);
    }

    void Attr(uint16_t type, const void *data, size_t len)
    {
        rtattr attr{};
        attr.rta_type = type;
        attr.rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
        Append(&attr, sizeof attr);
        Append(data, len);
    }
    void Attr(uint16_t type, const char *text) { Attr(type, text, std::strlen(text) + 1); }
    void Attr(uint16_t type, uint32_t value) { Attr(type, &value, sizeof value); }

    // A nested attribute: Begin returns its offset, End fixes its length.
    size_t Begin(uint16_t type)
    {
        const size_t at = buf_.size();
        Attr(type, nullptr, 0);
        return at;
    }
    void End(size_t at)
    {
        auto *attr = reinterpret_cast<rtattr *>(buf_.data() + at);
        attr->rta_len = static_cast<uint16_t>(buf_.size() - at);
    }
    void Raw(const void *data, size_t len) { Append(data, len); }

    // Sends the request on socket fd and waits for the kernel's answer.
    int Send(int fd)
    {
        Header()->nlmsg_len = static_cast<uint32_t>(buf_.size());
        Header()->nlmsg_seq = 1;
        if (::send(fd, buf_.data(), buf_.size(), 0) < 0) return errno;
        char reply[4096];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        if (n < 0) return errno;
        const auto *hdr = reinterpret_cast<const nlmsghdr *>(reply);
        if (!NLMSG_OK(hdr, static_cast<unsigned>(n)) || hdr->nlmsg_type != NLMSG_ERROR) return EPROTO;
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(hdr));
        return -error->error;
    }

private:
    nlmsghdr *Header() { return reinterpret_cast<nlmsghdr *>(buf_.data()); }
    void Append(const void *data, size_t len)
    {
        const size_t at = buf_.size();
        buf_.resize(at + NLMSG_ALIGN(len));
        if (data != nullptr) std::memcpy(buf_.data() + at, data, len);
    }
    std::vector<char> buf_;
};

std::string SetUp(int sock, const char *name)
{
    ifreq req{};
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(sock, SIOCGIFFLAGS, &req) != 0) return Failed(std::string("flags of ") + name);
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (::ioctl(sock, SIOCSIFFLAGS, &req) != 0) return Failed(std::string("bring up ") + name);
    return {};
}

// The kernel reports a new link's carrier a moment after it is up; a program
// that looks at eth0 right away should find it running, as on a booted
// appliance. Waits at most about two seconds.
void AwaitCarrier(int sock, const char *name)
{
    for (int i = 0; i < 200; ++i) {
        ifreq req{};
        std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
        if (::ioctl(sock, SIOCGIFFLAGS, &req) != 0 || (req.ifr_flags & IFF_RUNNING) != 0) return;
        ::usleep(10000);
    }
}

// One end of a virtual Ethernet pair named name in the appliance's
// namespace, the other end "<name>-peer" in the peer's.
int CreatePair(int route, const std::string &name, std::optional<int> mtu, int ownNs, int peerNs)
{
    LinkRequest req(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    req.Attr(IFLA_IFNAME, name.c_str());
    if (mtu) req.Attr(IFLA_MTU, static_cast<uint32_t>(*mtu));
    req.Attr(IFLA_NET_NS_FD, static_cast<uint32_t>(ownNs));
    const size_t linkInfo = req.Begin(IFLA_LINKINFO);
    req.Attr(IFLA_INFO_KIND, "veth");
    const size_t data = req.Begin(IFLA_INFO_DATA);
    const size_t peer = req.Begin(VETH_INFO_PEER);
    ifinfomsg peerInfo{};
    peerInfo.ifi_family = AF_UNSPEC;
    req.Raw(&peerInfo, sizeof peerInfo);
    req.Attr(IFLA_IFNAME, (name + "-peer").c_str());
    req.Attr(IFLA_NET_NS_FD, static_cast<uint32_t>(peerNs));
    req.End(peer);
    req.End(data);
    req.End(linkInfo);
    return req.Send(route);
}

}  // namespace

std::string EnterPrivateNetwork(std::optional<int> eth0Mtu, owner::UniqueFd &peerNamespace)
{
    // The peer's namespace first: its sockets keep working in it after this
    // process has moved on to the appliance's namespace.
    if (::unshare(CLONE_NEWNET) != 0) return Failed("network namespace");
    owner::UniqueFd peerNs(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    owner::UniqueFd peerRoute(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    owner::UniqueFd peerSock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!peerNs || !peerRoute || !peerSock) return Failed("peer namespace");

    if (::unshare(CLONE_NEWNET) != 0) return Failed("network namespace");
    owner::UniqueFd ownNs(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    owner::UniqueFd ownSock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!ownNs || !ownSock) return Failed("appliance network namespace");

    // The appliance's two Ethernet ports (two, so that they can form a bond),
    // their peers in the other namespace.
    const std::pair<const char *, std::optional<int>> ports[] = {{"eth0", eth0Mtu}, {"eth1", std::nullopt}};
    for (const auto &[name, mtu] : ports) {
        if (const int err = CreatePair(peerRoute.get(), name, mtu, ownNs.get(), peerNs.get()); err != 0) {
            return Failed(std::string("create ") + name, err);
        }
        if (std::string error = SetUp(peerSock.get(), (std::string(name) + "-peer").c_str()); !error.empty()) {
            return error;
        }
    }
    for (const char *name : {"lo", "eth0", "eth1"}) {
        if (std::string error = SetUp(ownSock.get(), name); !error.empty()) return error;
    }
    AwaitCarrier(ownSock.get(), "eth0");
    AwaitCarrier(ownSock.get(), "eth1");
    peerNamespace = std::move(peerNs);
    return {};
}

}  // namespace sim
