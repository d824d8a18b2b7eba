// Creating, updating or renaming a local group, under lock_pw, lock_gr and
// lock_smb held exclusive: the change goes into the cache, both group files
// are rewritten from it, and a rename is carried into the share lists.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "group_internal.h"
#include "share_lists.h"
#include "slib/file.h"
#include "slib/unicode.h"
#include "slib_module.h"

namespace {

// "@old" becomes "@new" in every share list that names the group, and the
// file-sharing configuration is written again. The walk is read whole
// before anything is stored, so that no store moves the walk's cursor.
int RenameInShares(const std::string &oldStored, const std::string &newName)
{
    slib::share::UniqueDb shares(VEMOShareDBOpen());
    if (!shares) {
        SLIB_LOG("VEMOShareDBOpen failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    std::vector<slib::share::ChangedShare> changed;
    bool visited = false;
    const slib::share::WalkFailure walk = slib::share::CollectChangedShares(
        shares.get(),
        [&](std::string *list) { return slib::group::ReplaceGrpInString(list, oldStored, newName); }, &changed,
        &visited);
    if (walk == slib::share::WalkFailure::kCursor) {
        SLIB_LOG("VEMOShareDBCursorGet failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (walk == slib::share::WalkFailure::kRewrite) {
        SLIB_LOG("ReplaceGrpInString fail VEMOErr=[0x%04X]", SLIBErrGet());
        return -1;
    }
    for (const slib::share::ChangedShare &c : changed) {
        if (slib::share::StoreChangedShare(shares.get(), c) != 0) {
            SLIB_LOG("VEMOShareDBSet failed. vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    if (visited && VEMOShareDBDump(shares.get()) != 0) {
        SLIB_LOG("VEMOShareDBDump failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (VEMOShareDBClose(shares.release()) != 0) {
        return -1;
    }
    return 0;
}

// The group change itself, with the database open: 0, or -1 with the code.
// *renamedFrom gets the old group's stored name when the group was renamed.
int SetInDb(const char *szOldName, const VEMOGROUP *pGroup, std::string *renamedFrom)
{
    slib::group::UniqueDb db(VEMOGroupDBOpen());
    if (!db) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    const char *name = pGroup->szName;
    std::string key;
    if (name == nullptr || name[0] == '\0' || !slib::user::UpperKey(name, slib::group::kKeyBufLookup, &key)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const bool sameName = szOldName != nullptr && SLIBUnicodeUTF8StrCaseCmp(szOldName, name) == 0;
    const bool exists = VEMOGroupDBCheckExists(db.get(), key.c_str(), static_cast<int>(key.size()), nullptr, 0) == 1;
    if (!sameName && exists) {
        SLIB_ERR_SET(SLIB_ERR_GROUP_EXISTS);
        return -1;
    }
    if (sameName && !exists) {
        SLIB_ERR_SET(SLIB_ERR_NO_SUCH_GROUP);
        return -1;
    }
    std::string oldKey;
    std::string oldStored;
    int oldGid = -1;
    if (szOldName != nullptr) {
        if (szOldName[0] == '\0' || !slib::user::UpperKey(szOldName, slib::group::kKeyBufLookup, &oldKey)) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
        std::string line;
        if (!slib::user::GetText(db->pGRPName, oldKey, &line)) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_GROUP);
            return -1;
        }
        oldStored = slib::user::NameOfLine(line.c_str());
        PVEMOGROUP rawOld = nullptr;
        const int unpacked = VEMOGroupDBUnpack(line.c_str(), &rawOld);
        const slib::group::UniqueGroup oldGroup(rawOld);
        if (unpacked != 0) return -1;
        oldGid = oldGroup->gid;
    }
    // Only the caller's first three fields are read: its record may be a
    // structure of its own.
    VEMOGROUP group{};
    group.szName = pGroup->szName;
    group.gid = pGroup->gid;
    group.ppszMember = pGroup->ppszMember;
    bool chosen = false;
    if (group.gid == -1) {
        if (szOldName != nullptr) {
            // An update or a rename keeps the group's id: a new one would
            // take the group's files away from it.
            group.gid = oldGid;
        } else {
            group.gid = VEMOGroupGetFreeGid(db.get());
            if (group.gid < 0) return -1;
            chosen = true;
        }
    }
    if (VEMOGroupDBSet(db.get(), szOldName != nullptr ? oldKey.c_str() : nullptr, static_cast<int>(oldKey.size()),
                       &group) != 0) {
        SLIB_LOG("VEMOGroupDBSet failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (chosen) {
        const int32_t current = group.gid;
        if (VEMOBDbSet(db->pGRPGID, SZK_GROUP_DB_CURRENT_GID, CBK_GROUP_DB_CURRENT_GID, &current, sizeof current) !=
            0) {
            SLIB_ERR_SET(SLIB_ERR_DB_WRITE);
            return -1;
        }
    }
    if (VEMOGroupDBDump(db.get()) != 0) {
        SLIB_LOG("VEMOGroupDBDump failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    // The stores' pages reach their files with the close, before the locks go.
    if (VEMOGroupDBClose(db.release()) != 0) {
        return -1;
    }
    if (szOldName != nullptr && oldStored != name) *renamedFrom = oldStored;
    return 0;
}

}  // namespace

extern "C" int VEMOGroupSet(const char *szOldName, const VEMOGROUP *pGroup)
{
    if (pGroup == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::group::Locks locks(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE);
    if (!locks.held()) {
        return -1;
    }
    std::string renamedFrom;
    if (SetInDb(szOldName, pGroup, &renamedFrom) != 0) {
        return -1;
    }
    int rc = 0;
    if (!renamedFrom.empty() && RenameInShares(renamedFrom, pGroup->szName) != 0) {
        // The group is renamed all the same; its old name stays in the lists.
        SLIB_LOG("Rename group in smb.conf failed.");
        rc = -1;
    }
    if (!locks.Release()) {
        return -1;
    }
    return rc;
}
