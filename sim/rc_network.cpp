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
#include <cstdio>
#include <string>

#include "bonding.h"
#include "shim/config.h"
#include "stand_in_script.h"

int main(int argc, char **argv)
{
    if (!sim::RecordScriptCall(sim::kRcNetworkCallsPath, argc, argv)) return 1;
    const std::string action = argc > 1 ? argv[1] : "";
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
