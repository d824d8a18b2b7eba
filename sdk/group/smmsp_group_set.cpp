// Keeping "smmsp" in step with the backup-server accounts: a member added,
// renamed or removed, and the group written back whole.
#include <cstdlib>
#include <string>
#include <vector>

#include "group_internal.h"
#include "slib/unicode.h"
#include "slib_module.h"

// Applies one change to the smmsp group's members: ADD appends szNew, MODIFY renames each member
// matching szOld, DELETE removes them. It reads the current members, edits them as strings and
// writes the whole group back under its fixed gid. If the group does not exist yet, the edit
// starts from a list holding only the group's name. Returns 0, or -1 on failure.
extern "C" int VEMOSmmspGroupSet(const char *szOld, const char *szNew, int op)
{
    const bool ok = (op == VEMO_SMMSP_ADD && szNew != nullptr) ||
                    (op == VEMO_SMMSP_MODIFY && szOld != nullptr && szNew != nullptr) ||
                    (op == VEMO_SMMSP_DELETE && szOld != nullptr);
    if (!ok) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::user::UniqueList list(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK));
    if (!list) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    PSLIBSZLIST raw = list.release();
    const int listed = VEMOGroupListMember(SZ_GROUP_SMMSP, &raw);
    // Ownership goes back to list for whatever pointer the call left in raw, since it receives the
    // pointer's address and may change it.
    list.reset(raw);
    // A missing group is made here: an update of it could never create it.
    bool missing = false;
    if (listed != 0) {
        if (SLIBErrGet() != SLIB_ERR_NO_SUCH_GROUP) {
            SLIB_LOG("VEMOGroupListMember [%s] failed. vemoerr=0x%04X", SZ_GROUP_SMMSP, SLIBErrGet());
            return -1;
        }
        missing = true;
    }
    std::vector<std::string> members;
    if (missing) {
        members.emplace_back(SZ_GROUP_SMMSP);
    } else {
        for (uint32_t i = 0; i < list->nItem; ++i) members.emplace_back(SLIBSzListGet(list.get(), static_cast<int>(i)));
    }
    if (op != VEMO_SMMSP_ADD) {
        // Walking from the end lets an erase shift only entries already visited, so no match is
        // skipped.
        for (size_t i = members.size(); i-- > 0;) {
            if (SLIBUnicodeUTF8StrCaseCmp(members[i].c_str(), szOld) != 0) continue;
            if (op == VEMO_SMMSP_MODIFY) {
                members[i] = szNew;
            } else {
                members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    } else {
        members.emplace_back(szNew);
    }
    std::vector<char *> array;
    // The pointers point into members' strings, so members must stay unchanged until VEMOGroupSet
    // returns.
    for (std::string &m : members) array.push_back(m.data());
    array.push_back(nullptr);
    static char kName[] = SZ_GROUP_SMMSP;
    VEMOGROUP group{};
    group.szName = kName;
    group.gid = VEMO_GROUP_SMMSP_GID;
    group.ppszMember = array.data();
    // A null old name is passed when the group is missing, so the group is created.
    if (VEMOGroupSet(missing ? nullptr : SZ_GROUP_SMMSP, &group) != 0) {
        SLIB_LOG("VEMOGroupSet [%s] failed. vemoerr=0x%04X", SZ_GROUP_SMMSP, SLIBErrGet());
        return -1;
    }
    return 0;
}
