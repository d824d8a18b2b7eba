// The account names of some kinds, pushed onto the caller's list.
#include "slib_module.h"
#include "user_internal.h"

extern "C" int VEMOUserEnum(PSLIBSZLIST *ppList, int kindMask)
{
    constexpr int kKinds = VEMO_USER_KIND_LOCAL | VEMO_USER_KIND_DOMAIN | VEMO_USER_KIND_DOMAIN_USED;
    // The list must already exist, and the mask must name at least one known kind.
    if (ppList == nullptr || *ppList == nullptr || (kindMask & kKinds) == 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    int count = 0;
    if ((kindMask & VEMO_USER_KIND_DOMAIN_USED) != 0) {
        const int pushed = VEMOUserPushDomainUserUsed(ppList);
        if (pushed < 0) {
            return -1;
        }
        count += pushed;
    }
    // With only domain-used names asked for, the user store is never opened.
    if ((kindMask & (VEMO_USER_KIND_LOCAL | VEMO_USER_KIND_DOMAIN)) == 0) {
        return count;
    }
    const int rc = slib::user::WithUserDb([&](PVEMOUSERDB db) {
        return slib::user::WalkNames(db, [&](const char *key, const char *line) {
            int uid = 0;
            int gid = 0;
            if (!slib::user::EnumTakes(key, line, kindMask, &uid, &gid)) return true;
            // The stored spelling from the line is pushed, not the upper-cased key; a failed push
            // stops the walk with SLIB_ERR_ENUM.
            if (SLIBSzListPush(ppList, slib::user::NameOfLine(line).c_str()) < 0) {
                SLIB_ERR_SET(SLIB_ERR_ENUM);
                return false;
            }
            ++count;
            return true;
        });
    });
    // A failed walk returns -1 even though the names pushed before the failure stay in the list.
    return rc < 0 ? -1 : count;
}
