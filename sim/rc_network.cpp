// The stand-in for the appliance's network start script "/etc/rc.network".
// Each call is recorded as one line of /.vemosim/rc.network.calls (its
// arguments separated by blanks). "stop" takes the bonds down: the bonding
// stand-in (the folders /sys/class/net/<bond>/bonding/ and the reports
// /.vemosim/bonding/<bond>) goes. "start" builds it again from the interface
// files of /etc/sysconfig/network-scripts, as the bonding driver would set
// the bonds up: an interface file with BONDING_OPTS is a bond, of the mode
// its "mode=" option names; the interface files with SLAVE=yes and
// MASTER=<bond> are its ports, in the order of their names.
//
// The settings "rc_network.fail.stop" and "rc_network.fail.start" (an exit
// status, 1 to 255) make that action fail: it is recorded, changes nothing
// and exits with that status. "bonding.partner_mac" is the 802.3ad link
// partner's address the reports show (default all zero; "none" leaves the
// line out). docs/appliance.md describes the files.
//
// Each call also records the MTU the kernel's links run at when it is made,
// one line "<action> <interface> <mtu>" per Ethernet link of the kernel in
// /.vemosim/rc.network.mtu: what a box's network looked like while a
// program restarted it.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bonding.h"
#include "shim/config.h"
#include "stand_in_script.h"

namespace {

// The kernel's MTU of each "eth" link, in the kernel's order of interfaces.
bool RecordLinkMtus(const std::string &action)
{
    struct if_nameindex *names = ::if_nameindex();
    if (names == nullptr) return false;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string lines;
    bool ok = sock >= 0;
    for (struct if_nameindex *n = names; ok && n->if_index != 0; ++n) {
        if (std::strncmp(n->if_name, "eth", 3) != 0) continue;
        struct ifreq req {};
        std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", n->if_name);
        ok = ::ioctl(sock, SIOCGIFMTU, &req) == 0;
        if (ok) lines += action + " " + n->if_name + " " + std::to_string(req.ifr_mtu) + "\n";
    }
    ::if_freenameindex(names);
    if (sock >= 0) ::close(sock);
    if (!ok) return false;
    FILE *out = std::fopen(sim::kRcNetworkMtuPath, "ae");
    if (out == nullptr) return false;
    const bool written = std::fwrite(lines.data(), 1, lines.size(), out) == lines.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!sim::RecordScriptCall(sim::kRcNetworkCallsPath, argc, argv)) return 1;
    const std::string action = argc > 1 ? argv[1] : "";
    if (!RecordLinkMtus(action)) return 1;
    vemosim::Config settings;
    settings.Load(vemosim::kConfigPath);
    if (const int failure = sim::ScriptFailure(settings, "rc_network", action); failure != 0) return failure;
    if (action == "stop") {
        sim::RemoveBonds("");
        return 0;
    }
    if (action == "start" || action == "restart") {
        return sim::BuildBonds("", settings.Get("bonding.partner_mac")) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: rc.network start|stop|restart\n");
    return 2;
}
