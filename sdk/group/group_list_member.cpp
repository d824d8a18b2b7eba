// The members of a group as names, appended to the caller's list: for
// "users" every local user, for any other group its members that exist.
#include <strings.h>

#include <cstdlib>
#include <string>

#include "group_internal.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib_module.h"

extern "C" int VEMOGroupListMember(const char *szGroup, PSLIBSZLIST *ppList)
{
    if (szGroup == nullptr || szGroup[0] == '\0' || ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (strcasecmp(szGroup, SZ_GROUP_USERS) == 0) {
        return VEMOUserEnum(ppList, VEMO_USER_KIND_LOCAL) < 0 ? -1 : 0;
    }
    PVEMOGROUP raw = nullptr;
    const int got = VEMOGroupGet(szGroup, &raw);
    const slib::group::UniqueGroup group(raw);
    if (got != 0) {
        return -1;
    }
    struct TextBuffer {
        char *p = nullptr;
        unsigned int cb = 0;
        ~TextBuffer() { std::free(p); }
    } valid;
    {
        // The valid-user list reads the user database, which lock_pw guards.
        slib::group::Locks locks(SLIB_LOCK_PW | SLIB_LOCK_SHARED);
        if (!locks.held()) {
            return -1;
        }
        if (VEMOUserGetValidUserList(group->ppszMember, &valid.p, &valid.cb) != 0) {
            return -1;
        }
        if (!locks.Release()) {
            return -1;
        }
    }
    PSLIBSZLIST rawNames = nullptr;
    if (SLIBStrSep(valid.p, ",", &rawNames) < 0) {
        return -1;
    }
    const slib::user::UniqueList names(rawNames);
    for (uint32_t i = 0; i < names->nItem; ++i) {
        const char *name = SLIBSzListGet(names.get(), static_cast<int>(i));
        if (name[0] != '\0' && SLIBSzListPush(ppList, name) < 0) {
            return -1;
        }
    }
    return 0;
}
