// Interface listing and MTU requests against a real network of the
// appliance's own: "lo" and an "eth0" that this machine never sees.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "appliance_root.h"
#include "inside.h"
#include "owner/owner.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/net.h"

namespace {

using testsupport::ApplianceRoot;

// Open descriptors of this process.
int OpenDescriptors()
{
    int n = 0;
    if (const owner::UniqueDir dir{opendir("/proc/self/fd")}) {
        while (const dirent *e = readdir(dir.get())) n += e->d_name[0] != '.';
    }
    // Entries of /proc/self/fd other than "." and ".." are counted, less one for the descriptor
    // that opendir holds while listing; with stdin, stdout, stderr and that one open, this gives
    // 3.
    return n - 1;  // the listing's own
}

// The function's text comes back through testinside::kResultFile, since fn runs through
// sim::RunFunction rather than in this call.
std::string RunWithNetwork(const ApplianceRoot &root, const std::function<std::string()> &fn)
{
    sim::RunOptions options;
    options.privateNetwork = true;
    const int rc = sim::RunFunction(
        root.path(),
        [&] {
            const std::string text = fn();
            FILE *out = std::fopen(testinside::kResultFile, "w");
            if (out == nullptr) return 100;
            const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            // fclose runs even after a short write; 100 and 101 tell a failed open apart from a
            // failed write or close, and either fails the check below.
            return std::fclose(out) == 0 && written ? 0 : 101;
        },
        options);
    EXPECT_EQ(rc, 0) << "the code inside the appliance did not finish";
    return testsupport::ReadFile(root.host(testinside::kResultFile));
}

TEST(NetInterface, ListsAndChangesTheAppliancesOwnInterfaces)
{
    sim::CreateOptions create;
    // Starting eth0 at 9000 makes the later reading of 1500 show that the set took effect.
    create.eth0Mtu = 9000;
    ApplianceRoot root(create);
    const std::string got = RunWithNetwork(root, [] {
        const int before = OpenDescriptors();
        std::string out;
        VEMONETIFINFO info[4] = {};
        const int count = VEMONetGetInterfaceInfo(info, 4, VEMONET_CLASS_UP);
        out += "count=" + std::to_string(count);
        // Bounded by 4 as well, so a count above the array's size cannot read past it.
        for (int i = 0; i < count && i < 4; ++i) {
            out += " " + std::string(info[i].szName) + " link=" + std::to_string(info[i].linkState);
        }
        // One call a statement: the operands of + run in no fixed order.
        const int mtuEth0 = VEMONetGetMTUSetting("eth0");
        const int mtuLo = VEMONetGetMTUSetting("lo");
        out += "\nmtu eth0=" + std::to_string(mtuEth0) + " lo=" + std::to_string(mtuLo);
        const int set = VEMONetSetMTUEth("1500", "eth0");
        const int now = VEMONetGetMTUSetting("eth0");
        out += "\nset=" + std::to_string(set) + " now=" + std::to_string(now);
        // Cleared so that the code printed below can come only from the eth9 call.
        SLIBErrSetCode(0);
        char code[16];
        const int missing = VEMONetSetMTUEth("1500", "eth9");
        std::snprintf(code, sizeof code, "0x%04X", SLIBErrGet());
        out += "\nmissing=" + std::to_string(missing) + " " + code;
        // Zero means the listing and MTU calls left no descriptor open.
        out += "\ndescriptors left=" + std::to_string(OpenDescriptors() - before);
        return out;
    });
    EXPECT_EQ(got,
              "count=2 eth0 link=2 eth1 link=2\n"
              "mtu eth0=9000 lo=65536\n"
              "set=0 now=1500\n"
              "missing=-1 0x8000\n"
              "descriptors left=0");
}

}  // namespace
