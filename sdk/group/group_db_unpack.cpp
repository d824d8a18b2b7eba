// A stored group line taken apart into a record; a line with another number
// of fields is not one of ours.
#include <cstdlib>
#include <vector>

#include "group_internal.h"
#include "slib/str.h"
#include "slib_module.h"

namespace {
// A group line holds four colon-separated fields: name, password, gid and members. Field 1 is
// never read here, and a line with any other count is refused with SLIB_ERR_FORMAT.
constexpr int kGroupFields = 4;
}

extern "C" int VEMOGroupDBUnpack(const char *szLine, PVEMOGROUP *ppGroup)
{
    if (szLine == nullptr || ppGroup == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PSLIBSZLIST rawFields = nullptr;
    if (SLIBStrSep(szLine, ":", &rawFields) < 0) {
        return -1;
    }
    const slib::user::UniqueList fields(rawFields);
    if (static_cast<int>(fields->nItem) != kGroupFields) {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    const char *name = SLIBSzListGet(fields.get(), 0);
    // A line that starts with ':' has an empty name and is refused as a bad group name.
    if (name[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_GROUP_NAME);
        return -1;
    }
    PSLIBSZLIST rawMembers = nullptr;
    if (SLIBStrSep(SLIBSzListGet(fields.get(), 3), ",", &rawMembers) < 0) {
        SLIB_LOG("SLIBStrSep() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    const slib::user::UniqueList memberList(rawMembers);
    std::vector<const char *> members;
    for (uint32_t i = 0; i < memberList->nItem; ++i) {
        members.push_back(SLIBSzListGet(memberList.get(), static_cast<int>(i)));
    }
    // The closing null ends the array the same way every ppszMember list ends.
    members.push_back(nullptr);
    // atoi yields 0 for a gid field that holds no number, so such a field raises no format error.
    const int gid = std::atoi(SLIBSzListGet(fields.get(), 2));
    // On success the caller owns *ppGroup; the callers release it with free through UniqueGroup.
    if (VEMOGroupAlloc2(ppGroup, name, gid, members.data()) != 0) {
        SLIB_LOG("VEMOGroupAlloc2 failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}
