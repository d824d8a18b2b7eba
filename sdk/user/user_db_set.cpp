// Storing one local account in the five stores: created, or replacing the
// account of an old key (updated or renamed). The account files are written
// afterwards, whole, by VEMOUserDBDump.
//
// Every field goes into ":"-separated lines that the system reads back line
// by line, so nothing may carry a line break (a newline in a description
// would add a passwd line of the caller's choosing), and the fields written
// raw (home, shell, mail) may not carry ":". Everything that can refuse the
// record is decided before the first store changes.
#include <crypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "owner/owner.h"
#include "slib/crypt.h"
#include "slib/str.h"
#include "slib_module.h"
#include "user_write_internal.h"

namespace {

constexpr int kShadowMaxDays = 99999;
constexpr long kShadowNoChangeMinDays = 100000;
constexpr int kSmbHashBytes = 16;

std::string Text(const char *s) { return s == nullptr ? std::string() : std::string(s); }

bool HasLineBreak(const std::string &s) { return s.find_first_of("\r\n") != std::string::npos; }

// "." and ".." pass the character rules, but the home path they name is not
// a folder of their own.
bool AllDots(const std::string &name) { return name.find_first_not_of('.') == std::string::npos; }

bool Store(PVEMOBDB store, const std::string &key, const std::string &line, const char *what)
{
    if (VEMOBDbSet(store, key.c_str(), static_cast<unsigned>(key.size() + 1), line.c_str(),
                   static_cast<unsigned>(line.size() + 1)) == 0) {
        return true;
    }
    SLIB_LOG("VEMOBDbSet %s failed. vemoerr=0x%04X", what, SLIBErrGet());
    return false;
}

// Whether "$1$" is followed by more than 12 characters: a whole MD5-crypt
// hash, whose salt a new hash keeps.
bool IsMd5Hash(const std::string &hash) { return hash.compare(0, 3, "$1$") == 0 && hash.size() > 3 + 12; }

// Two salt characters from the time of the creation.
std::string NewSalt(time_t now)
{
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    std::string salt = "$1$";
    salt += kAlphabet[static_cast<unsigned long>(now) % 64];
    salt += kAlphabet[static_cast<unsigned long>(now + 10) % 64];
    return salt;
}

bool Md5Crypt(const std::string &password, const std::string &salt, std::string *hash)
{
    // crypt_r's state is large: on the heap, not the caller's stack.
    const auto data = std::make_unique<crypt_data>();
    const char *result = crypt_r(password.c_str(), salt.c_str(), data.get());
    // libxcrypt marks a failure with a result that begins with "*".
    if (result == nullptr || result[0] == '*') {
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        SLIB_LOG("SzSDKIWrapMD5Encrypt failed. vemoerr=0x%04X", SLIBErrGet());
        return false;
    }
    *hash = result;
    return true;
}

std::string Hex(const unsigned char *bytes)
{
    std::string out;
    char two[3];
    for (int i = 0; i < kSmbHashBytes; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

bool SmbHashes(const std::string &password, std::string *lm, std::string *nt)
{
    unsigned char lmBytes[kSmbHashBytes];
    unsigned char ntBytes[kSmbHashBytes];
    if (VEMOSmbLMHash(password.c_str(), lmBytes, sizeof lmBytes) < 0 ||
        VEMOSmbNTHash(password.c_str(), ntBytes, sizeof ntBytes) < 0) {
        return false;
    }
    *lm = Hex(lmBytes);
    *nt = Hex(ntBytes);
    return true;
}

}  // namespace

extern "C" int VEMOUserDBSet(PVEMOUSERDB pDb, const char *szOldKey, int cbOldKey, PVEMOUSER pUser)
{
    if (!slib::user::AllOpen(pDb) || pUser == nullptr || pUser->szName == nullptr ||
        (szOldKey != nullptr && cbOldKey <= 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string name = pUser->szName;
    if (VEMOUserNameIsValid(name.c_str()) != 1 || AllDots(name)) {
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return -1;
    }
    const std::string desc = Text(pUser->szDesc);
    const std::string mail = Text(pUser->szMail);
    const std::string password = Text(pUser->szPasswd);
    std::string home = Text(pUser->szHome);
    std::string shell = Text(pUser->szShell);
    if (home.empty()) home = std::string(SZD_USER_HOMES) + "/" + name;
    if (shell.empty()) shell = SZ_USER_DEFAULT_SHELL;
    for (const std::string *field : std::initializer_list<const std::string *>{&desc, &mail, &password, &home, &shell}) {
        if (HasLineBreak(*field)) {
            SLIB_LOG("line break in a field of [%s]", name.c_str());
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    for (const std::string *field : std::initializer_list<const std::string *>{&mail, &home, &shell}) {
        if (field->find(':') != std::string::npos) {
            SLIB_LOG("':' in a field of [%s]", name.c_str());
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    std::string key;
    if (!slib::user::UpperKey(name.c_str(), VEMO_USER_KEY_BUF, &key)) {
        SLIB_LOG("SLIBUnicodeUTF8StrUpper failed [%s]", name.c_str());
        return -1;
    }
    const bool update = szOldKey != nullptr;
    const std::string oldKey = update ? std::string(szOldKey, strnlen(szOldKey, static_cast<size_t>(cbOldKey))) : "";

    // What the old account leaves to the new records.
    std::string oldHash;
    std::string oldLm;
    std::string oldNt;
    bool oldSmbValid = false;
    bool keepUidIndex = false;
    int oldUid = -1;
    if (update) {
        PVEMOUSER rawOld = nullptr;
        const int got = VEMOUserDBGet(pDb, oldKey.c_str(), &rawOld);
        const owner::UniqueMalloc<VEMOUSER> old(rawOld);
        if (got != 0) {
            SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
            return -1;
        }
        oldHash = old->szPasswd;
        oldUid = old->uid;
        std::string smbLine;
        if (slib::user::GetText(pDb->pPWDSMB, oldKey, &smbLine)) {
            PSLIBSZLIST rawFields = nullptr;
            if (SLIBStrSep(smbLine.c_str(), ":", &rawFields) < 0) return -1;
            const slib::user::UniqueList fields(rawFields);
            if (fields->nItem != 7) {
                SLIB_ERR_SET(SLIB_ERR_FORMAT);
                return -1;
            }
            oldLm = SLIBSzListGet(fields.get(), 2);
            oldNt = SLIBSzListGet(fields.get(), 3);
            oldSmbValid = true;
        }
        // The appliance's own accounts keep their records, index included;
        // they can only be written again under their own key.
        if (old->uid <= slib::user::SystemUidMax() && old->uid >= 0) {
            if (key != oldKey) {
                SLIB_ERR_SET(SLIB_ERR_USER_SYSTEM);
                return -1;
            }
            keepUidIndex = true;
        }
    }
    // The new name may not be another account's.
    if ((!update || key != oldKey) && VEMOUserDBCheckExists(pDb, key.c_str(), static_cast<int>(key.size()), nullptr, 0) == 1) {
        SLIB_ERR_SET(SLIB_ERR_USER_EXISTS);
        return -1;
    }
    // Nor an id it does not hold yet: a second name on an id shares its
    // files and its rights. (An account that already shares its id keeps it.)
    std::vector<std::string> holders;
    if ((!update || pUser->uid != oldUid) && !slib::user::UidNames(pDb->pPWDUID, pUser->uid, &holders)) {
        return -1;
    }
    for (const std::string &holder : holders) {
        if (holder != key && !(update && holder == oldKey)) {
            SLIB_LOG("uid %d is [%s]'s", pUser->uid, holder.c_str());
            SLIB_ERR_SET(SLIB_ERR_USER_EXISTS);
            return -1;
        }
    }

    const time_t now = std::time(nullptr);
    std::string hash;
    bool passwordChanged = true;
    if (update && password == oldHash) {
        hash = oldHash;
        passwordChanged = false;
    } else {
        std::string salt;
        if (!update || oldHash.empty()) salt = NewSalt(now);
        else if (IsMd5Hash(oldHash)) salt = oldHash;
        else salt = "$1$" + oldHash;
        if (!Md5Crypt(password, salt, &hash)) return -1;
    }
    std::string lm = oldLm;
    std::string nt = oldNt;
    if (!oldSmbValid || passwordChanged) {
        if (!SmbHashes(password, &lm, &nt)) return -1;
    }

    VEMOUSER written = *pUser;
    written.szHome = home.data();
    written.szShell = shell.data();
    char *rawPasswd = nullptr;
    unsigned int cbPasswd = 0;
    const int packed = VEMOUserDBPack(&written, &rawPasswd, &cbPasswd);
    const owner::UniqueMalloc<char> passwdLine(rawPasswd);
    if (packed < 0) return -1;

    char text[64];
    std::snprintf(text, sizeof text, ":%d:", pUser->privilege);
    const std::string miscLine = name + text + mail;
    const long day = static_cast<long>(now / 86400);
    const long minDays = pUser->noChangePasswd ? kShadowNoChangeMinDays : 0;
    std::string shadowLine = name + ":" + hash + ":" + std::to_string(day) + ":" + std::to_string(minDays) + ":" +
                             std::to_string(kShadowMaxDays) + ":7::";
    if (pUser->expire >= 0) shadowLine += std::to_string(pUser->expire);
    shadowLine += ":";
    std::snprintf(text, sizeof text, ":[U          ]:LCT-%08X:", static_cast<unsigned int>(now));
    const std::string smbLine = name + ":" + std::to_string(pUser->uid) + ":" + lm + ":" + nt + text;

    // From here on the stores change; a failure part-way puts the old
    // records back.
    slib::user::AccountUndo undo(pDb);
    if ((update && !undo.Keep(oldKey)) || !undo.Keep(key) || !undo.KeepUid(pUser->uid, key)) {
        undo.Commit();
        return -1;
    }
    if (!slib::user::InvalidateSyncTime(pDb)) return -1;
    if (update) {
        if (VEMOUserDBDelete(pDb, oldKey.c_str()) != 0 &&
            !(keepUidIndex && SLIBErrGet() == SLIB_ERR_USER_SYSTEM)) {
            return -1;
        }
    }
    if (!Store(pDb->pPWDName, key, passwdLine.get(), "pPWDName")) return -1;
    if (!keepUidIndex) {
        const std::string uidKey = slib::user::UidKey(pUser->uid);
        if (VEMOBDbSet(pDb->pPWDUID, uidKey.c_str(), static_cast<unsigned>(uidKey.size() + 1), key.c_str(),
                       static_cast<unsigned>(key.size() + 1)) != 0) {
            SLIB_LOG("VEMOBDbSet pPWDUID failed. vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    if (!Store(pDb->pPWDVemoser, key, miscLine, "pPWDVemoser") || !Store(pDb->pPWDShadow, key, shadowLine, "pPWDShadow") ||
        !Store(pDb->pPWDSMB, key, smbLine, "pPWDSMB")) {
        return -1;
    }
    undo.Commit();
    return 0;
}
