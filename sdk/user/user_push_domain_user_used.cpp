// The domain users that the shares' write lists name, directly or through a
// group. The write lists are read first under lock_smb shared, which is let
// go before the groups are resolved: the group and user lookups take locks
// of their own, and holding one while waiting for others could only add
// timeouts.
#include <fcntl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "slib/file.h"
#include "slib/group.h"
#include "slib/share.h"
#include "slib/str.h"
#include "slib_module.h"
#include "user_internal.h"

namespace {

constexpr int kLockTimeoutSeconds = 5;

// The write lists of every share; false with the code.
bool WriteLists(std::vector<std::string> *lists)
{
    if (ErrSLIBFileLock(SLIB_LOCK_SMB | SLIB_LOCK_SHARED, kLockTimeoutSeconds) != 0) {
        return false;
    }
    bool ok = true;
    {
        PVEMOBDB db = VEMOShareDBOpen();
        if (db == nullptr) {
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            ok = false;
        } else {
            PVEMOSHARE share = nullptr;
            while (VEMOShareDBCursorGet(db, &share) == 0) {
                lists->emplace_back(share->szWriteList);
            }
            std::free(share);
            if (SLIBErrGet() != SLIB_ERR_DB_END) {
                SLIB_LOG("VEMOShareDBCursorGet() error. vemoerr=0x%04X", SLIBErrGet());
                ok = false;
            }
            const slib::ErrnoKept keep;
            const unsigned int code = SLIBErrGet();
            (void)VEMOShareDBClose(db);
            SLIBErrSetCode(code);
        }
    }
    if (SLIBFileUnlock(SLIB_LOCK_SMB) != 0) {
        SLIB_ERR_SET(SLIB_ERR_UNLOCK);
        return false;
    }
    return ok;
}

// Whether a group stands for all domain users ("DOMAIN\domain users").
bool IsDomainUsersGroup(const char *group)
{
    static const char kDomainUsers[] = "\\domain users";
    const size_t cb = std::strlen(group);
    for (size_t i = 0; i + sizeof kDomainUsers - 1 <= cb; ++i) {
        if (strncasecmp(group + i, kDomainUsers, sizeof kDomainUsers - 1) == 0) return true;
    }
    return false;
}

// The members an entry of a write list stands for.
bool MembersOf(const char *entry, PSLIBSZLIST *ppMembers)
{
    if (entry[0] != '@') {
        return SLIBSzListPush(ppMembers, entry) >= 0;
    }
    const char *group = entry + 1;
    if (IsDomainUsersGroup(group)) {
        return VEMOUserEnum(ppMembers, VEMO_USER_KIND_DOMAIN) >= 0;
    }
    return VEMOGroupListMember(group, ppMembers) == 0;
}

}  // namespace

extern "C" int VEMOUserPushDomainUserUsed(PSLIBSZLIST *ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> lists;
    if (!WriteLists(&lists)) {
        return -1;
    }
    std::set<std::string> seen;
    int pushed = 0;
    for (const std::string &list : lists) {
        PSLIBSZLIST rawEntries = nullptr;
        if (SLIBStrSep(list.c_str(), ",", &rawEntries) < 0) {
            SLIB_LOG("SLIBStrSep failed");
            return -1;
        }
        const slib::user::UniqueList entries(rawEntries);
        for (uint32_t i = 0; i < entries->nItem; ++i) {
            const char *entry = SLIBSzListGet(entries.get(), static_cast<int>(i));
            if (entry[0] == '\0') continue;
            PSLIBSZLIST rawMembers = PslSLIBSzListAlloc(0);
            if (rawMembers == nullptr) {
                return -1;
            }
            slib::user::UniqueList members(rawMembers);
            PSLIBSZLIST grown = members.release();
            const bool ok = MembersOf(entry, &grown);
            members.reset(grown);
            if (!ok) {
                return -1;
            }
            for (uint32_t m = 0; m < members->nItem; ++m) {
                const char *name = SLIBSzListGet(members.get(), static_cast<int>(m));
                if (std::strchr(name, '\\') == nullptr || !seen.insert(name).second) continue;
                if (SLIBSzListPush(ppList, name) < 0) {
                    SLIB_LOG("ListPush %s fail", name);
                    return -1;
                }
                ++pushed;
            }
        }
    }
    return pushed;
}
