// The ports a bond has now, as the bonding driver lists them.
#include <cerrno>
#include <cstdio>
#include <string>

#include "net_internal.h"
#include "owner/owner.h"
#include "slib/net.h"
#include "slib/str.h"
#include "slib/szlist.h"
#include "slib_module.h"

extern "C" int VEMONetLinkAggrPhyGet(const VEMONETLINKAGGR *pAggr, PSLIBSZLIST *ppList)
{
    if (pAggr == nullptr || ppList == nullptr || *ppList == nullptr || !slib::net::IsInterfaceName(pAggr->szName)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string path = slib::net::BondingFile(pAggr->szName, "slaves");
    const owner::UniqueFile fp(std::fopen(path.c_str(), "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    // The driver writes the names on one line; a line longer than the
    // buffer could only be cut into wrong names.
    char line[512];
    if (std::fgets(line, sizeof line, fp.get()) == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return SLIBStrTok(line, " \t\n", ppList);
}
