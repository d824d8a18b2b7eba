// A renamed account stays confined to its home for FTP: the old names on
// the chroot list give way to the new ones. Names on the list compare
// ignoring case, as account names do everywhere.
#include <string>
#include <utility>
#include <vector>

#include "slib/autoblock.h"
#include "slib/szlist.h"
#include "slib_module.h"
#include "user_internal.h"
#include "user_set_followups.h"

namespace {

using slib::user::UniqueList;

UniqueList NewList()
{
    UniqueList list(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK));
    if (!list) {
        SLIB_LOG("Failed to malloc list.");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
    }
    return list;
}

bool Push(UniqueList *list, const std::string &name)
{
    PSLIBSZLIST raw = list->release();
    const int rc = SLIBSzListPush(&raw, name.c_str());
    list->reset(raw);
    if (rc < 0) {
        SLIB_LOG("SLIBSzListPush failed!! vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    return true;
}

}  // namespace

namespace slib::user {

bool FollowFtpChroot(const std::vector<std::pair<std::string, std::string>> &renames)
{
    // A name written again byte for byte is no rename.
    bool anyRename = false;
    for (const auto &[from, to] : renames) anyRename = anyRename || from != to;
    if (!anyRename) {
        return true;
    }

    UniqueList listed = NewList();
    if (!listed) {
        return false;
    }
    PSLIBSZLIST raw = listed.release();
    const int count = VEMOFTPEnumChrootUser(&raw);
    listed.reset(raw);
    if (count < 0) {
        SLIB_LOG("VEMOFTPEnumChrootUser failed!! vemoerr=0x%04X", SLIBErrGet());
        return false;
    }

    UniqueList oldNames = NewList();
    UniqueList newNames = NewList();
    if (!oldNames || !newNames) {
        return false;
    }
    for (const auto &[from, to] : renames) {
        if (from == to || SLIBSzListCaseFind(listed.get(), from.c_str()) < 0) continue;
        if (!Push(&oldNames, from) || !Push(&newNames, to)) {
            return false;
        }
    }
    if (oldNames->nItem == 0) {
        return true;
    }
    if (VEMOFTPDeleteChrootUser(oldNames.get()) != 0) {
        SLIB_LOG("VEMOFTPDeleteChrootUser failed!! vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    if (VEMOFTPAddChrootUser(newNames.get()) != 0) {
        SLIB_LOG("VEMOFTPAddChrootUser failed!! vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    return true;
}

}  // namespace slib::user
