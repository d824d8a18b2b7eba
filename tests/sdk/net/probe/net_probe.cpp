// Runs network operations of the library inside a virtual appliance, where
// the preloaded library stands in for the bonding driver and the link
// speed. Usage: net_probe OUT COMMAND...; each COMMAND is one argument of
// words separated by blanks, and gives one line of OUT:
//   get BOND                      VEMONetLinkAggrGet
//   phy BOND                      VEMONetLinkAggrPhyGet
//   set BOND MODE NOPARTNER S,S   VEMONetLinkAggrSet of that record ("-": no ports),
//                                 the ports in the order given; a name of 16
//                                 characters or more fills its field whole
//   same BOND                     VEMONetLinkAggrSet of what VEMONetLinkAggrGet reads
//   info CLASS CAPACITY           VEMONetGetInterfaceInfo
//   eth IF                        VEMONetGetEthInfo
//   mtu IF                        VEMONetGetMTUSetting
//   setmtu MTU IF                 VEMONetSetMTUValue
//   confmtu MTU IF                VEMONetConfSetMTUValue
//   seteth MTU IF                 VEMONetSetMTUEth
// A failure shows the library code ("err=0x0D00").
#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/net.h"
#include "slib/szlist.h"

namespace {

std::string Code(int rc)
{
    if (rc >= 0) return "";
    char text[32];
    std::snprintf(text, sizeof text, " err=0x%04X", SLIBErrGet());
    return text;
}

std::string Record(const VEMONETLINKAGGR &a)
{
    std::string out = "mode=" + std::to_string(a.mode) + " nopartner=" + std::to_string(a.noPartner) + " slaves=";
    for (int i = 0; i < a.slaveCount && i < VEMONET_MAX_SLAVES; ++i) out += (i ? "," : "") + std::string(a.szSlaves[i]);
    return out;
}

// Fills a name field as a careless caller might: a name of 16 characters or
// more fills it whole, without the end of the text.
void Name(char (&field)[16], const std::string &name)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
}

std::string Run(const std::vector<std::string> &w)
{
    const std::string &cmd = w[0];
    auto arg = [&](size_t i) { return i < w.size() ? w[i].c_str() : ""; };
    SLIBErrSetCode(0);
    if (cmd == "get") {
        VEMONETLINKAGGR a;
        std::memset(&a, 0x55, sizeof a);  // what the call does not set shows
        const int rc = VEMONetLinkAggrGet(arg(1), &a);
        return "get rc=" + std::to_string(rc) + Code(rc) + " " + Record(a);
    }
    if (cmd == "phy") {
        VEMONETLINKAGGR a{};
        std::snprintf(a.szName, sizeof a.szName, "%s", arg(1));
        PSLIBSZLIST list = PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK);
        const int rc = VEMONetLinkAggrPhyGet(&a, &list);
        std::string out = "phy rc=" + std::to_string(rc) + Code(rc) + " ";
        for (int i = 0; i < rc; ++i) out += (i ? "," : "") + std::string(SLIBSzListGet(list, i));
        SLIBSzListFree(list);
        return out;
    }
    if (cmd == "set") {
        VEMONETLINKAGGR a{};
        Name(a.szName, arg(1));
        a.mode = std::atoi(arg(2));
        a.noPartner = std::atoi(arg(3));
        std::stringstream slaves(arg(4));
        std::string s;
        while (std::getline(slaves, s, ',')) {
            if (s == "-") continue;
            if (a.slaveCount < VEMONET_MAX_SLAVES) Name(a.szSlaves[a.slaveCount], s);
            ++a.slaveCount;
        }
        const int rc = VEMONetLinkAggrSet(&a);
        return "set rc=" + std::to_string(rc) + Code(rc);
    }
    if (cmd == "same") {
        VEMONETLINKAGGR a;
        const int got = VEMONetLinkAggrGet(arg(1), &a);
        const int rc = got == 0 ? VEMONetLinkAggrSet(&a) : got;
        return "same rc=" + std::to_string(rc) + Code(rc);
    }
    if (cmd == "info") {
        VEMONETIFINFO info[8];
        std::memset(info, 0, sizeof info);
        const int rc = VEMONetGetInterfaceInfo(info, std::atoi(arg(2)), std::atoi(arg(1)));
        std::string out = "info rc=" + std::to_string(rc) + Code(rc);
        for (int i = 0; i < rc && i < 8; ++i) {
            out += std::string(" ") + info[i].szName + ":" + ((info[i].flags & IFF_MASTER) ? "M" : "") +
                   ((info[i].flags & IFF_SLAVE) ? "S" : "") + "link" + std::to_string(info[i].linkState);
        }
        return out;
    }
    if (cmd == "eth") {
        VEMOETHINFO e{7, 7, 7};
        const int rc = VEMONetGetEthInfo(&e, arg(1));
        return "eth rc=" + std::to_string(rc) + Code(rc) + " speed=" + std::to_string(e.speed) +
               " duplex=" + std::to_string(e.duplex) + " mtu=" + std::to_string(e.mtu);
    }
    if (cmd == "mtu") {
        const int rc = VEMONetGetMTUSetting(arg(1));
        return "mtu " + std::to_string(rc) + Code(rc);
    }
    if (cmd == "setmtu" || cmd == "confmtu" || cmd == "seteth") {
        const int rc = cmd == "setmtu"    ? VEMONetSetMTUValue(arg(1), arg(2))
                       : cmd == "confmtu" ? VEMONetConfSetMTUValue(arg(1), arg(2))
                                          : VEMONetSetMTUEth(arg(1), arg(2));
        return cmd + " rc=" + std::to_string(rc) + Code(rc);
    }
    return "unknown command " + cmd;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return 2;
    FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;
    for (int i = 2; i < argc; ++i) {
        std::istringstream words(argv[i]);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        std::fprintf(out, "%s\n", Run(w).c_str());
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
