// Setting the password hashes of accounts as they are handed over already
// hashed (by a peer or a restore): the shadow hash and the two file-sharing
// hashes of each account change together, and the account files are
// written once for the whole batch.
#include <cctype>
#include <cstring>
#include <string>

#include "slib/exec.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib_module.h"
#include "user_write_internal.h"

namespace {

constexpr int kLockTimeoutSeconds = 5;
constexpr int kScemdSignal = 47;
constexpr size_t kSmbHashDigits = 32;

// The hashes land in ":"-separated lines read back line by line: nothing
// in them may end a field or a line.
bool FieldSafe(const char *s) { return std::strpbrk(s, ":\r\n") == nullptr; }

bool SmbHashValid(const char *s)
{
    if (std::strlen(s) != kSmbHashDigits) return false;
    for (size_t i = 0; i < kSmbHashDigits; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

bool StoreLine(PVEMOBDB store, const std::string &key, const std::string &line, const char *what)
{
    if (VEMOBDbSet(store, key.c_str(), static_cast<unsigned>(key.size() + 1), line.c_str(),
                   static_cast<unsigned>(line.size() + 1)) == 0) {
        return true;
    }
    SLIB_LOG("VEMOBDbSet %s failed. vemoerr=0x%04X", what, SLIBErrGet());
    return false;
}

// The stored line under key split at ":" into exactly n fields; false when
// there is no such line (logged at notice level) or it has other fields.
bool Fields(PVEMOBDB store, const std::string &key, size_t n, const char *what, slib::user::UniqueList *fields)
{
    std::string line;
    if (!slib::user::GetText(store, key, &line)) {
        syslog(LOG_NOTICE, "%s:%d VEMOBDbGet %s [%s] failed. vemoerr=0x%04X", SLIB_MODULE, __LINE__, what,
               key.c_str(), SLIBErrGet());
        return false;
    }
    PSLIBSZLIST raw = nullptr;
    if (SLIBStrSep(line.c_str(), ":", &raw) < 0) return false;
    fields->reset(raw);
    return static_cast<size_t>((*fields)->nItem) == n;
}

std::string Field(const slib::user::UniqueList &fields, int i) { return SLIBSzListGet(fields.get(), i); }

enum class Item { kStored, kSkipped, kRefused, kFailed };

Item SetOne(PVEMOUSERDB db, const VEMOUSER &user, const char *hash, const char *lm, const char *nt)
{
    std::string key;
    if (!slib::user::UpperKey(user.szName, VEMO_USER_KEY_BUF, &key)) {
        SLIB_LOG("SLIBUnicodeUTF8StrUpper failed [%s]", user.szName);
        return Item::kFailed;
    }
    if (!FieldSafe(hash) || !SmbHashValid(lm) || !SmbHashValid(nt)) {
        SLIB_LOG("bad password hash for [%s]", user.szName);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return Item::kRefused;
    }
    slib::user::UniqueList shadow;
    if (!Fields(db->pPWDShadow, key, 9, "pPWDShadow", &shadow)) return Item::kSkipped;
    slib::user::UniqueList smb;
    const bool smbValid = Fields(db->pPWDSMB, key, 7, "pPWDSMB", &smb);
    // The shadow and the file-sharing hashes of one account change
    // together or not at all.
    slib::user::AccountUndo undo(db);
    if (!undo.Keep(key)) {
        undo.Commit();
        return Item::kFailed;
    }
    if (!slib::user::InvalidateSyncTime(db)) return Item::kFailed;
    const std::string shadowLine = Field(shadow, 0) + ":" + hash + ":" + Field(shadow, 2) + ":" + Field(shadow, 3) +
                                   ":" + Field(shadow, 4) + ":7::" + Field(shadow, 7) + ":";
    if (!StoreLine(db->pPWDShadow, key, shadowLine, "pPWDShadow")) return Item::kFailed;
    if (!smbValid) {
        undo.Commit();
        return Item::kSkipped;
    }
    const std::string smbLine = Field(smb, 0) + ":" + Field(smb, 1) + ":" + lm + ":" + nt + ":" + Field(smb, 4) + ":" +
                                Field(smb, 5) + ":";
    if (!StoreLine(db->pPWDSMB, key, smbLine, "pPWDSMB")) return Item::kFailed;
    undo.Commit();
    return Item::kStored;
}

bool RunBatch(PVEMOUSER *rgpUser, const char *const *rgszHash, const char *const *rgszLM,
              const char *const *rgszNT, int count)
{
    slib::user::UniqueDb db(VEMOUserDBOpen());
    if (!db) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    bool failed = false;
    bool refused = false;
    int stored = 0;
    for (int i = 0; i < count && !failed; ++i) {
        const PVEMOUSER user = rgpUser[i];
        if (user == nullptr || user->szName == nullptr || rgszHash[i] == nullptr || rgszLM[i] == nullptr ||
            rgszNT[i] == nullptr) {
            continue;
        }
        switch (SetOne(db.get(), *user, rgszHash[i], rgszLM[i], rgszNT[i])) {
        case Item::kStored: ++stored; break;
        case Item::kSkipped: break;
        case Item::kRefused: refused = true; break;
        case Item::kFailed: failed = true; break;
        }
    }
    if (stored == 0) {
        if (!failed) SLIB_ERR_SET(refused ? SLIB_ERR_BAD_PARAMETER : SLIB_ERR_NO_SUCH_USER);
        return false;
    }
    // What was stored before a failure ended the loop is written all the
    // same: the cache holds it already.
    if (VEMOUserDBDump(db.get()) != 0) {
        SLIB_LOG("VEMOUserDBDump failed. vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    if (VEMOUserDBClose(db.release()) != 0) return false;
    return !failed;
}

}  // namespace

extern "C" int VEMOUserSetPasswd(PVEMOUSER *rgpUser, const char *const *rgszHash, const char *const *rgszLM,
                                 const char *const *rgszNT, int count)
{
    bool ok = true;
    if (rgpUser == nullptr || rgszHash == nullptr || rgszLM == nullptr || rgszNT == nullptr || count < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        ok = false;
    } else if (count > 0) {
        if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE, kLockTimeoutSeconds) != 0) {
            ok = false;
        } else {
            ok = RunBatch(rgpUser, rgszHash, rgszLM, rgszNT, count);
        }
        if (SLIBFileUnlock(SLIB_LOCK_PW) != 0) {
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
