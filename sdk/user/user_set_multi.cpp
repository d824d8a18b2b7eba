// Creating, updating and renaming local accounts as one batch: every item
// goes into the cache under lock_pw, lock_gr and lock_smb held exclusive,
// the four account files are written once, and then the renames are
// carried into the group and share lists, the home folders, the FTP chroot
// list and the backup-server account, still under the locks.
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "owner/owner.h"
#include "slib/exec.h"
#include "slib/file.h"
#include "slib/grabwell.h"
#include "slib/unicode.h"
#include "slib_module.h"
#include "user_set_followups.h"
#include "user_write_internal.h"

namespace {

constexpr int kLockTimeoutSeconds = 5;
constexpr int kSchedulerSignal = 10;
constexpr int kScemdSignal = 47;

// What the follow-ups need of an item that went into the cache.
struct Done {
    bool created = false;
    std::string oldName;  // the old account's stored name (updates)
    std::string newName;
    bool hasPassword = false;
    std::string password;
    int uid = -1;
    int gid = -1;
};

struct HashFreer {
    void operator()(PSLIBSZHASH hash) const noexcept { SLIBSzHashFree(hash); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFreer>;

std::string Text(const char *s) { return s == nullptr ? std::string() : std::string(s); }

// Stores "#CURRENT_UID" in the id index: the id a creation chose itself.
bool AdvanceCurrentUid(PVEMOUSERDB db, int uid)
{
    const int32_t current = uid;
    if (VEMOBDbSet(db->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &current, sizeof current) != 0) {
        if (SLIBErrGet() != SLIB_ERR_DB_DELETE) SLIB_ERR_SET(SLIB_ERR_DB_WRITE);
        return false;
    }
    return true;
}

// An update or a rename of the account stored under oldName.
bool Update(PVEMOUSERDB db, const char *oldName, const VEMOUSER &given, PSLIBSZHASH renames, Done *done)
{
    const std::string newName = Text(given.szName);
    // The home of an updated account is always the one its name gives.
    const std::string home = std::string(SZD_USER_HOMES) + "/" + newName;
    std::string newKey;
    if (!slib::user::UpperKey(newName.c_str(), VEMO_USER_KEY_BUF, &newKey)) {
        syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", SLIB_MODULE, __LINE__, newName.c_str());
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return false;
    }
    const bool sameName = SLIBUnicodeUTF8StrCaseCmp(oldName, newName.c_str()) == 0;
    const bool exists =
        VEMOUserDBCheckExists(db, newKey.c_str(), static_cast<int>(newKey.size()), nullptr, 0) == 1;
    if (!sameName && exists) {
        SLIB_LOG("pUser->szName[%s] is EXIST.", newName.c_str());
        SLIB_ERR_SET(SLIB_ERR_USER_EXISTS);
        return false;
    }
    if (sameName && !exists) SLIB_LOG("szOldName=[%s] is NOT EXIST.", oldName);
    std::string oldKey;
    if (!slib::user::UpperKey(oldName, VEMO_USER_KEY_BUF, &oldKey)) {
        SLIB_LOG("SLIBUnicodeUTF8StrUpper [%s] failed.", oldName);
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return false;
    }
    if (SzSLIBSzHashGetValue(renames, oldKey.c_str()) != nullptr) SLIB_LOG("Duplicated key:[%s]", oldKey.c_str());
    char stored[VEMO_USER_KEY_BUF];
    if (VEMOUserDBCheckExists(db, oldKey.c_str(), static_cast<int>(oldKey.size()), stored, sizeof stored) != 1) {
        SLIB_LOG("szOldName=[%s] is NOT EXIST.", oldName);
        SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
        return false;
    }
    VEMOUSER user = given;
    user.szHome = const_cast<char *>(home.c_str());
    if (user.gid == -1) user.gid = VEMO_USER_DEFAULT_GID;
    if (user.uid == -1) {
        PVEMOUSER rawOld = nullptr;
        const int got = VEMOUserDBGet(db, oldKey.c_str(), &rawOld);
        const owner::UniqueMalloc<VEMOUSER> old(rawOld);
        if (got != 0) {
            SLIB_LOG("VEMOUserDBGet failed. VemoErr=[0x%04X]", SLIBErrGet());
            return false;
        }
        user.uid = old->uid;
    }
    if (VEMOUserDBSet(db, oldKey.c_str(), static_cast<int>(oldKey.size()), &user) != 0) return false;
    done->oldName = stored;
    done->uid = user.uid;
    done->gid = user.gid;
    return true;
}

// A new account.
bool Create(PVEMOUSERDB db, const VEMOUSER &given, Done *done)
{
    const std::string name = Text(given.szName);
    std::string key;
    if (!slib::user::UpperKey(name.c_str(), VEMO_USER_KEY_BUF, &key)) {
        syslog(LOG_NOTICE, "%s:%d pUser->szName[%s] is BAD.", SLIB_MODULE, __LINE__, name.c_str());
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return false;
    }
    if (VEMOUserDBCheckExists(db, key.c_str(), static_cast<int>(key.size()), nullptr, 0) == 1) {
        SLIB_LOG("pUser->szName[%s] is EXIST.", name.c_str());
        SLIB_ERR_SET(SLIB_ERR_USER_EXISTS);
        return false;
    }
    VEMOUSER user = given;
    if (user.gid == -1) user.gid = VEMO_USER_DEFAULT_GID;
    const bool chosen = user.uid == -1;
    if (chosen) {
        user.uid = VEMOUserGetFreeUid(db);
        if (user.uid < 0) {
            SLIB_LOG("VEMOUserGetFreeUid failed. VemoErr=[0x%04X]", SLIBErrGet());
            return false;
        }
    }
    // The account and the id marker go in together: an account stored
    // under an item that failed would still reach the files.
    slib::user::AccountUndo undo(db);
    if (!undo.Keep(key) || !undo.KeepUid(user.uid, key)) {
        undo.Commit();
        return false;
    }
    if (VEMOUserDBSet(db, nullptr, 0, &user) != 0) {
        undo.Commit();  // the set put back its own records
        return false;
    }
    if (chosen && !AdvanceCurrentUid(db, user.uid)) return false;
    undo.Commit();
    done->created = true;
    done->uid = user.uid;
    done->gid = user.gid;
    return true;
}

void SignalSchedulerIfDownloading()
{
    char value[4] = "";
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "support_download", value, sizeof value, 0) <= 0 ||
        strcasecmp(value, "yes") != 0) {
        return;
    }
    if (VEMOGrabwellSchedulerSignal(kSchedulerSignal) != 0) {
        syslog(LOG_ERR, "%s (%d)Failed to signal scheduled.", SLIB_MODULE, __LINE__);
    }
}

// The batch's own work between the lock and the unlock: false when the
// batch fails (the code set).
bool RunBatch(const char *const *rgszOldName, PVEMOUSER *rgpUser, int count)
{
    slib::user::UniqueDb db(VEMOUserDBOpen());
    if (!db) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    UniqueHash renames(SLIBSzHashAlloc(0));
    if (!renames) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    std::vector<Done> done;
    unsigned int lastFailure = 0;
    for (int i = 0; i < count; ++i) {
        const PVEMOUSER given = rgpUser[i];
        const char *oldName = rgszOldName[i];
        if (given == nullptr || given->szName == nullptr) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            lastFailure = SLIBErrGet();
            continue;
        }
        Done item;
        item.newName = given->szName;
        item.hasPassword = given->szPasswd != nullptr && given->szPasswd[0] != '\0';
        item.password = Text(given->szPasswd);
        if (oldName != nullptr) {
            if (!Update(db.get(), oldName, *given, renames.get(), &item)) {
                SLIB_LOG("UserSetUpdate() failed. vemoerr=0x%04X", SLIBErrGet());
                lastFailure = SLIBErrGet();
                continue;
            }
            // Only a rename that was made is carried on: a failed item leaves
            // its old name everywhere. Pure updates (the same bytes) carry
            // nothing.
            std::string oldKey;
            if (item.oldName != item.newName && slib::user::UpperKey(item.oldName.c_str(), VEMO_USER_KEY_BUF, &oldKey)) {
                PSLIBSZHASH raw = renames.release();
                const int set = SLIBSzHashSetValue(&raw, oldKey.c_str(), item.newName.c_str());
                renames.reset(raw);
                if (set < 0) SLIB_LOG("HashSetValue failed.");
            }
        } else if (!Create(db.get(), *given, &item)) {
            SLIB_LOG("UserSetNew() failed. vemoerr=0x%04X", SLIBErrGet());
            lastFailure = SLIBErrGet();
            continue;
        }
        done.push_back(std::move(item));
    }

    SignalSchedulerIfDownloading();

    if (done.empty()) {
        if (lastFailure != 0) SLIB_ERR_SET(lastFailure);
        return false;
    }
    if (VEMOUserDBDump(db.get()) != 0) {
        SLIB_LOG("VEMOUserDBDump failed. vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    // The stores' pages reach their files with the close, before the
    // follow-ups open the other databases.
    if (VEMOUserDBClose(db.release()) != 0) SLIB_LOG("VEMOUserDBClose failed. vemoerr=0x%04X", SLIBErrGet());

    if (renames->nItem > 0) {
        if (VEMOUserModifySmbConf(renames.get()) != 0) {
            SLIB_LOG("VEMOUserModifySmbConf failed. vemoerr=0x%04X", SLIBErrGet());
        }
        if (VEMOUserModifyGroup(renames.get()) != 0) {
            SLIB_LOG("VEMOUserModifyGroup failed. vemoerr=0x%04X", SLIBErrGet());
        }
    }
    for (const Done &item : done) {
        if (item.newName == "guest" && !slib::user::SetGuestAfpd(item.hasPassword)) {
            SLIB_LOG("SDKISetGuestAfpd failed. vemoerr=0x%04X", SLIBErrGet());
        }
    }
    for (const Done &item : done) {
        if (!item.hasPassword) continue;
        if (!slib::user::FollowBackupAccount(item.created ? nullptr : item.oldName.c_str(), item.newName.c_str(),
                                             item.password.c_str())) {
            SLIB_LOG("NetBackupAuthUserSet [%s] failed. vemoerr=0x%04X", item.newName.c_str(), SLIBErrGet());
        }
    }
    if (slib::user::UserHomeEnabled()) {
        for (const Done &item : done) {
            if (item.created || item.oldName == item.newName) continue;
            if (!slib::user::MoveHome(item.oldName, item.newName)) {
                SLIB_LOG("cmd failed:rename %s/%s %s/%s.", SZD_USER_HOMES, item.oldName.c_str(), SZD_USER_HOMES,
                         item.newName.c_str());
            }
        }
        for (const Done &item : done) {
            if (!item.created) continue;
            if (!slib::user::CreateHome(item.newName, static_cast<uid_t>(item.uid), static_cast<gid_t>(item.gid))) {
                break;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> moved;
    for (const Done &item : done) {
        if (!item.created && item.oldName != item.newName) moved.emplace_back(item.oldName, item.newName);
    }
    return slib::user::FollowFtpChroot(moved);
}

}  // namespace

extern "C" int VEMOUserSetMulti(const char *const *rgszOldName, PVEMOUSER *rgpUser, int count)
{
    bool ok = true;
    if (rgszOldName == nullptr || rgpUser == nullptr || count < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        ok = false;
    } else if (count > 0) {
        const int lockMask = SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE;
        if (ErrSLIBFileLock(lockMask, kLockTimeoutSeconds) != 0) {
            ok = false;
        } else {
            ok = RunBatch(rgszOldName, rgpUser, count);
        }
        // A lock not held is no failure of the unlock.
        if (SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB) != 0) {
            SLIB_ERR_SET(SLIB_ERR_UNLOCK);
            ok = false;
        }
    }
    {
        const slib::ErrKept keep;
        VEMOScemdSignal(kScemdSignal);
    }
    return ok ? 0 : -1;
}
