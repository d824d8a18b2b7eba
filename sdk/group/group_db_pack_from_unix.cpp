// The group line of a POSIX group record, its members cut down to the
// accounts that exist, in their stored spelling.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBPackFromUnix(const struct group *pGroup, char **pszBuf, unsigned int *pcbBuf)
{
    if (pGroup == nullptr || pGroup->gr_name == nullptr || pszBuf == nullptr || pcbBuf == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    static const char *const kNone[] = {nullptr};
    const char *const *members = pGroup->gr_mem != nullptr ? pGroup->gr_mem : kNone;
    char *valid = nullptr;
    unsigned int cbValid = 0;
    const int listed = VEMOUserGetValidUserList(members, &valid, &cbValid);
    const std::string validText = listed == 0 && valid != nullptr ? valid : "";
    std::free(valid);
    if (listed != 0) {
        SLIB_LOG("VEMOUserGetValidUserList() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    // gr_gid is unsigned: the line carries the id as the record had it (-1
    // for no id).
    char gid[16];
    std::snprintf(gid, sizeof gid, "%d", static_cast<int>(pGroup->gr_gid));
    const char *passwd = pGroup->gr_passwd != nullptr ? pGroup->gr_passwd : "x";
    const std::string line = std::string(pGroup->gr_name) + ":" + passwd + ":" + gid + ":" + validText;
    void *buf = *pszBuf;
    const int grown = VEMOCheckAndRealloc(&buf, pcbBuf, static_cast<unsigned int>(line.size() + 1));
    *pszBuf = static_cast<char *>(buf);
    if (grown != 0) {
        return -1;
    }
    std::memcpy(*pszBuf, line.c_str(), line.size() + 1);
    return static_cast<int>(line.size() + 1);
}
