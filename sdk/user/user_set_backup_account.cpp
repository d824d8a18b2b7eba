// The backup-server accounts ("root", "admin", "rsync") have an rsync
// account and membership of "smmsp" besides their device account: both
// follow a written account that was given a password value. The password
// and the secret built from it are never logged and are wiped from this
// module's memory when done.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "slib/backup.h"
#include "slib/crypt.h"
#include "slib/group.h"
#include "slib/szlist.h"
#include "slib_module.h"
#include "user_internal.h"
#include "user_set_followups.h"

namespace {

// A text that holds a password or a secret: wiped when it goes.
class SecretText {
public:
    SecretText() = default;
    ~SecretText() { Wipe(&text_); }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;
    std::string &get() { return text_; }

    static void Wipe(std::string *s)
    {
        s->resize(s->capacity());
        explicit_bzero(s->data(), s->size());
        s->clear();
    }

private:
    std::string text_;
};

bool IsCryptChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// "$1$", a salt of at most 8 characters, "$" and the 22 characters of the
// digest: a value the caller passed on unchanged from the stored account,
// from which no secret can be made.
bool IsMd5CryptHash(const char *value)
{
    if (std::strncmp(value, "$1$", 3) != 0) return false;
    const char *salt = value + 3;
    const char *end = std::strchr(salt, '$');
    if (end == nullptr || end - salt > 8) return false;
    const char *digest = end + 1;
    if (std::strlen(digest) != 22) return false;
    for (const char *p = digest; *p != '\0'; ++p) {
        if (!IsCryptChar(*p)) return false;
    }
    return true;
}

// The secret of a password: its one-way form for the rsync daemon, "|",
// and its reversible form in Base64 for the device's own use.
bool SecretOfPassword(const char *password, std::string *secret)
{
    char crypted[64] = {};
    const int cchCrypted = VEMONetBkpCryptPass(password, crypted, sizeof crypted);
    if (cchCrypted < 0) {
        return false;
    }
    const size_t cch = std::strlen(password);
    // The scrambled bytes have the password's length and end in the zero
    // of the cleared buffer, which the encoder is given with them.
    std::vector<char> scrambled(cch + 1, '\0');
    const int rcScramble = VEMOStrCrypt(password, scrambled.data(), static_cast<int>(scrambled.size()));
    const char *encoded =
        rcScramble == 0 ? SzBase64EncodeOneLine(scrambled.data(), static_cast<int>(scrambled.size())) : nullptr;
    explicit_bzero(scrambled.data(), scrambled.size());
    if (encoded == nullptr) {
        SLIB_LOG("SzBase64EncodeOneLine() failed!");
        explicit_bzero(crypted, sizeof crypted);
        return false;
    }
    // One allocation for the whole secret: no shorter copy is left behind.
    secret->reserve(static_cast<size_t>(cchCrypted) + 1 + std::strlen(encoded));
    secret->assign(crypted, static_cast<size_t>(cchCrypted));
    secret->push_back('|');
    secret->append(encoded);
    // The encoder's buffer keeps the text until its next call.
    explicit_bzero(const_cast<char *>(encoded), std::strlen(encoded));
    explicit_bzero(crypted, sizeof crypted);
    return true;
}

bool StoredSecret(const char *oldName, std::string *secret)
{
    std::vector<char> buf(NETBKP_SECRET_LINE_MAX + 1, '\0');
    const bool ok = VEMONetBackupGetServerPasswd(oldName, buf.data(), static_cast<int>(buf.size())) == 0;
    if (!ok) {
        SLIB_LOG("VEMONetBackupGetServerPasswd() failed!! szOldName=[%s], vemoerr=[0x%04X]", oldName, SLIBErrGet());
    } else {
        secret->assign(buf.data());
    }
    explicit_bzero(buf.data(), buf.size());
    return ok;
}

// Whether name is a member of "smmsp" now.
bool IsSmmspMember(const char *name)
{
    PSLIBSZLIST raw = PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK);
    if (raw == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    const int listed = VEMOGroupListMember(SZ_GROUP_SMMSP, &raw);
    const slib::user::UniqueList members(raw);
    return listed == 0 && SLIBSzListCaseFind(members.get(), name) >= 0;
}

// A renamed backup account stays in "smmsp". The group lists only members
// that are accounts, and the account files already name the new account
// alone: the old name is no member any more when it is to be renamed, so
// the rename finds nothing and the new name is added instead.
bool RenameInSmmsp(const char *oldName, const char *newName)
{
    if (VEMOSmmspGroupSet(oldName, newName, VEMO_SMMSP_MODIFY) != 0) {
        SLIB_LOG("VEMOSmmspGroupSet() modify [%s]->[%s] failed!! vemoerr=0x%04X", oldName, newName, SLIBErrGet());
        return false;
    }
    if (!IsSmmspMember(newName) && VEMOSmmspGroupSet(nullptr, newName, VEMO_SMMSP_ADD) != 0) {
        SLIB_LOG("VEMOSmmspGroupSet() add [%s] failed!! vemoerr=0x%04X", newName, SLIBErrGet());
        return false;
    }
    return true;
}

// The rsync account of the device user "admin" is "root".
const char *RsyncName(const char *name) { return strcasecmp(name, "admin") == 0 ? "root" : name; }

}  // namespace

namespace slib::user {

bool FollowBackupAccount(const char *oldName, const char *newName, const char *password)
{
    if (newName == nullptr || password == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return false;
    }
    const bool oldIsServer = oldName != nullptr && VEMONetBkpIsServerAccount(oldName) == 1;
    const bool newIsServer = VEMONetBkpIsServerAccount(newName) == 1;
    if (!oldIsServer && !newIsServer) {
        return true;
    }

    if (oldIsServer && !newIsServer) {
        bool ok = true;
        if (VEMOSmmspGroupSet(oldName, nullptr, VEMO_SMMSP_DELETE) != 0) {
            SLIB_LOG("VEMOSmmspGroupSet() delete [%s] failed!! vemoerr=0x%04X", oldName, SLIBErrGet());
            ok = false;
        }
        if (VEMONetBackupSetServerPasswd(oldName, nullptr, nullptr, NETBKP_OP_REMOVE) != 0) {
            SLIB_LOG("VEMONetBackupSetServerPasswd() failed");
            ok = false;
        }
        return ok;
    }

    // An unchanged stored hash says nothing of the password: the account
    // keeps the secret it has.
    SecretText secret;
    const bool haveSecret = oldIsServer && IsMd5CryptHash(password) ? StoredSecret(oldName, &secret.get())
                                                                     : SecretOfPassword(password, &secret.get());
    if (!haveSecret) {
        return false;
    }

    bool ok = true;
    if (!oldIsServer) {
        if (VEMOSmmspGroupSet(nullptr, newName, VEMO_SMMSP_ADD) != 0) {
            SLIB_LOG("VEMOSmmspGroupSet() add [%s] failed!! vemoerr=0x%04X", newName, SLIBErrGet());
            ok = false;
        }
        if (VEMONetBackupSetServerPasswd(nullptr, newName, secret.get().c_str(), NETBKP_OP_ADD) != 0) {
            SLIB_LOG("VEMONetBackupSetServerPasswd() failed");
            ok = false;
        }
        return ok;
    }
    if (std::strcmp(oldName, newName) != 0 && !RenameInSmmsp(oldName, newName)) {
        ok = false;
    }
    if (VEMONetBackupSetServerPasswd(RsyncName(oldName), RsyncName(newName), secret.get().c_str(),
                                     NETBKP_OP_CHANGE) != 0) {
        SLIB_LOG("VEMONetBackupSetServerPasswd() failed");
        ok = false;
    }
    return ok;
}

}  // namespace slib::user
