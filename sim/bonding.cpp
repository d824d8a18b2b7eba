// The bonding stand-in of a virtual appliance; see bonding.h.
#include "bonding.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace sim {
namespace {

// Paths inside the root, appended to the root string, so a root of "" addresses them as they are
// inside the appliance.
constexpr char kSysNet[] = "/sys/class/net";
constexpr char kReports[] = "/.vemosim/bonding";
constexpr char kScriptsDir[] = "/etc/sysconfig/network-scripts";

// KEY=value lines; one pair of double quotes around a value is dropped.
std::map<std::string, std::string> ReadKeys(const fs::path &file)
{
    // emplace keeps the first value of a key that appears twice; later lines with the same key are
    // ignored.
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Lines without '=' are skipped before line[0] is read, so an empty line never indexes
        // past its end; a line starting with '#' is a comment even when it holds '='.
        if (eq == std::string::npos || line[0] == '#') continue;
        std::string value = line.substr(eq + 1);
        // Example: BONDING_OPTS="mode=4 miimon=100" gives mode=4 miimon=100; a quote at only one
        // end stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        keys.emplace(line.substr(0, eq), value);
    }
    return keys;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The driver's modes by number, as its "mode" file names them.
const char *const kModeNames[] = {"balance-rr", "active-backup", "balance-xor", "broadcast",
                                  "802.3ad",    "balance-tlb",   "balance-alb"};
// Indexed like kModeNames; ModeOf returns 0 to 6, so both arrays are read in range.
const char *const kModeTitles[] = {"load balancing (round-robin)",
                                   "fault-tolerance (active-backup)",
                                   "load balancing (xor)",
                                   "fault-tolerance (broadcast)",
                                   "IEEE 802.3ad Dynamic link aggregation",
                                   "transmit load balancing",
                                   "adaptive load balancing"};

// The mode number of a BONDING_OPTS list: "mode=" with a number or a name;
// the driver's default (0) without one.
int ModeOf(const std::string &options)
{
    std::istringstream words(options);
    std::string word;
    // The first "mode=" word that names a mode wins: "miimon=100 mode=802.3ad" and "mode=4" both
    // give 4, while "mode=04" or an unknown name matches nothing, the scan goes on and may end at
    // 0.
    while (words >> word) {
        if (word.rfind("mode=", 0) != 0) continue;
        const std::string mode = word.substr(5);
        for (int i = 0; i < 7; ++i) {
            if (mode == kModeNames[i] || mode == std::to_string(i)) return i;
        }
    }
    return 0;
}


bool WriteFile(const fs::path &path, const std::string &text)
{
    // trunc replaces an earlier file; the stream state after close turns a failed open, write or
    // flush into false.
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The bonding driver's report of a bond, the parts a reader looks at.
std::string Report(int mode, const std::vector<std::string> &slaves, const char *partner)
{
    std::string r = "Ethernet Channel Bonding Driver: v3.7.1 (April 27, 2011)\n\n";
    r += std::string("Bonding Mode: ") + kModeTitles[mode] + "\n";
    // Active-backup names its first port in name order as the active one; ports eth0 and eth1 give
    // "Currently Active Slave: eth0".
    if (mode == 1 && !slaves.empty()) r += "Primary Slave: None\nCurrently Active Slave: " + slaves[0] + "\n";
    r += "MII Status: up\nMII Polling Interval (ms): 100\nUp Delay (ms): 100\nDown Delay (ms): 0\n";
    if (mode == 4) {
        r += "\n802.3ad info\nLACP rate: fast\nMin links: 0\nAggregator selection policy (ad_select): stable\n"
             "Active Aggregator Info:\n\tAggregator ID: 1\n\tNumber of ports: " +
             std::to_string(slaves.size()) + "\n\tActor Key: 9\n\tPartner Key: 1\n";
        // A partner of "none" drops the partner line; the port count is the number of slaves
        // found.
        if (std::string(partner) != "none") r += std::string("\tPartner Mac Address: ") + partner + "\n";
    }
    for (const std::string &s : slaves) {
        r += "\nSlave Interface: " + s + "\nMII Status: up\nLink Failure Count: 0\n";
    }
    return r;
}

}  // namespace

void RemoveBonds(const std::string &root)
{
    // The error_code overloads keep a missing or unreadable folder from throwing; a failed listing
    // just ends the loop.
    std::error_code ec;
    const fs::path sysNet = root + kSysNet;
    if (fs::is_directory(sysNet, ec)) {
        for (const auto &e : fs::directory_iterator(sysNet, ec)) {
            // Any interface folder holding a "bonding" subfolder counts as a bond and is removed
            // as a whole.
            if (fs::is_directory(e.path() / "bonding", ec)) fs::remove_all(e.path(), ec);
        }
    }
    fs::remove_all(root + kReports, ec);
}

bool BuildBonds(const std::string &root, const char *partnerMac)
{
    // Clearing first removes bonds whose ifcfg file has gone or lost BONDING_OPTS, since the loop
    // below only creates.
    RemoveBonds(root);
    std::error_code ec;
    // Keyed by interface name, so the map's sorted order gives the ports their name order.
    std::map<std::string, std::map<std::string, std::string>> files;
    if (fs::is_directory(root + kScriptsDir, ec)) {
        for (const auto &e : fs::directory_iterator(root + kScriptsDir, ec)) {
            const std::string file = e.path().filename().string();
            // "ifcfg-<interface>"; copies (".saved") and temporary files are
            // no interfaces.
            if (file.rfind("ifcfg-", 0) != 0 || file.find('.') != std::string::npos || !e.is_regular_file()) continue;
            // "ifcfg-bond0" is kept as "bond0"; "ifcfg-bond0.saved" and "ifcfg-eth0.tmp" fail the
            // dot test.
            files.emplace(file.substr(6), ReadKeys(e.path()));
        }
    }
    const char *partner = partnerMac != nullptr ? partnerMac : "00:00:00:00:00:00";
    bool ok = true;
    for (const auto &[bond, keys] : files) {
        const auto opts = keys.find("BONDING_OPTS");
        if (opts == keys.end()) continue;
        const int mode = ModeOf(opts->second);
        std::vector<std::string> slaves;  // in name order, as the files are taken up
        // Every file is checked against every bond; MASTER must equal the bond's name exactly,
        // while SLAVE=Yes or YES counts as yes.
        for (const auto &[name, other] : files) {
            const auto master = other.find("MASTER");
            const auto slave = other.find("SLAVE");
            if (master != other.end() && master->second == bond && slave != other.end() &&
                Lower(slave->second) == "yes") {
                slaves.push_back(name);
            }
        }
        std::string list;
        // Ports eth0 and eth1 give "eth0 eth1".
        for (const std::string &s : slaves) list += (list.empty() ? "" : " ") + s;
        const fs::path dir = fs::path(root + kSysNet) / bond / "bonding";
        // Errors land in ec unchecked; a folder that could not be made shows up as a failed write
        // below.
        fs::create_directories(dir, ec);
        fs::create_directories(root + kReports, ec);
        // The driver lists no ports as an empty file.
        ok = WriteFile(dir / "slaves", list.empty() ? "" : list + "\n") && ok;
        ok = WriteFile(dir / "mode", std::string(kModeNames[mode]) + " " + std::to_string(mode) + "\n") && ok;
        ok = WriteFile(fs::path(root + kReports) / bond, Report(mode, slaves, partner)) && ok;
    }
    return ok;
}

}  // namespace
