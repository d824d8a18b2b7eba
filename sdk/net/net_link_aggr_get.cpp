// A bond's live state as the bonding driver reports it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "net_internal.h"
#include "owner/owner.h"
#include "slib/net.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace {

struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};

// The driver's mode texts: each begins with its name and its number.
struct ModeText {
    const char *text;
    int mode;
};
// Modes are matched by prefix in this order. A line matching none leaves mode as the memset zeroed
// it.
constexpr ModeText kModes[] = {
    {"802.3ad 4", VEMONET_LINKAGGR_8023AD},
    {"balance-alb 6", VEMONET_LINKAGGR_ALB},
    {"active-backup 1", VEMONET_LINKAGGR_ACTIVE_BACKUP},
};

// The prefix includes its tab and trailing space. sizeof minus 1 is its length without the
// terminator.
constexpr char kPartnerPrefix[] = "\tPartner Mac Address: ";

// 1 when the 802.3ad report names no link partner: no report, no partner
// line, an empty address or the all-zero one.
int NoPartner(const char *bond)
{
    const std::string path = std::string("/proc/net/bonding/") + bond;
    const owner::UniqueFile fp(std::fopen(path.c_str(), "re"));
    if (!fp) return 1;
    char line[256];
    while (std::fgets(line, sizeof line, fp.get()) != nullptr) {
        if (std::strncmp(line, kPartnerPrefix, sizeof kPartnerPrefix - 1) != 0) continue;
        const size_t n = std::strlen(line);
        // The prefix matched, so n is at least its length and line[n - 1] is in range.
        if (line[n - 1] == '\n') line[n - 1] = '\0';
        const char *value = line + sizeof kPartnerPrefix - 1;
        // After leftover blanks, an empty value or "00:00:00:00:00:00" yields 1.
        value += std::strspn(value, " \t\n");
        return (value[0] != '\0' && std::strcmp(value, "00:00:00:00:00:00") != 0) ? 0 : 1;
    }
    return 1;
}

}  // namespace

extern "C" int VEMONetLinkAggrGet(const char *szBond, VEMONETLINKAGGR *pAggr)
{
    if (szBond == nullptr || pAggr == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Zeroing first means every early return leaves slaveCount 0 and noPartner 0.
    std::memset(pAggr, 0, sizeof *pAggr);
    // The copy stops one byte short, so the terminator from the memset stays.
    std::strncpy(pAggr->szName, szBond, sizeof pAggr->szName - 1);

    std::unique_ptr<SLIBSZLIST, ListFree> slaves(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK));
    if (!slaves) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The raw pointer goes to a call that may replace the list, and ownership is taken back from
    // whatever it hands back.
    PSLIBSZLIST list = slaves.release();
    const int count = VEMONetLinkAggrPhyGet(pAggr, &list);
    slaves.reset(list);
    if (count < 0) {
        // No such bond, or one without ports: not aggregated.
        const unsigned code = SLIBErrGet();
        // A missing slaves file or an unreadable one counts as not aggregated: 0, with only the
        // name filled in.
        return code == SLIB_ERR_OPEN || code == SLIB_ERR_READ ? 0 : -1;
    }
    if (count == 0) return 0;
    for (int i = 0; i < count; ++i) {
        // VEMONetLinkAggrOptSlaveAdd sorts the names. A duplicate from the driver, or more than
        // VEMONET_MAX_SLAVES ports, fails the whole call.
        if (VEMONetLinkAggrOptSlaveAdd(pAggr, SLIBSzListGet(slaves.get(), i)) != 0) return -1;
    }

    const std::string modePath = slib::net::BondingFile(pAggr->szName, "mode");
    const owner::UniqueFile fp(std::fopen(modePath.c_str(), "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    char line[128];
    if (std::fgets(line, sizeof line, fp.get()) == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    // The mode line's newline is cut before matching and logging.
    line[std::strcspn(line, "\n")] = '\0';
    for (const ModeText &m : kModes) {
        if (std::strncmp(line, m.text, std::strlen(m.text)) == 0) {
            pAggr->mode = m.mode;
            break;
        }
    }
    if (pAggr->mode == VEMONET_LINKAGGR_NONE) {
        // An unsupported mode is only logged: the call still returns 0, with the ports filled and
        // the mode unset.
        SLIB_LOG("Non-supported bonding mode [%s]", line);
    } else if (pAggr->mode == VEMONET_LINKAGGR_8023AD) {
        // noPartner is looked up only for 802.3ad; other modes keep 0.
        pAggr->noPartner = NoPartner(pAggr->szName);
    }
    return 0;
}
