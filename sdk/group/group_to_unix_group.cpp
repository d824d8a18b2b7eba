// The POSIX group record of a group: it points into the caller's record,
// which must outlive it.
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace {
// The password field of every group line: the group has no password here.
char g_passwd[] = "x";
char *g_noMembers[] = {nullptr};
}  // namespace

extern "C" int VEMOGroupToUnixGroup(const VEMOGROUP *pGroup, struct group *pOut)
{
    if (pGroup == nullptr || pOut == nullptr || pGroup->szName == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::memset(pOut, 0, sizeof *pOut);
    pOut->gr_name = pGroup->szName;
    pOut->gr_passwd = g_passwd;
    pOut->gr_gid = static_cast<gid_t>(pGroup->gid);
    pOut->gr_mem = pGroup->ppszMember != nullptr ? pGroup->ppszMember : g_noMembers;
    return 0;
}
