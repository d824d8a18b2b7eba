// One account assembled from its passwd, shadow and vemouser.conf lines.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "slib/str.h"
#include "slib_module.h"
#include "user_internal.h"

namespace {

// A shadow number field; an empty one reads as -1.
long ShadowNumber(const char *field)
{
    // An empty field gives -1; any other text goes through atol, so a non-numeric field reads as
    // 0.
    return field[0] == '\0' ? -1 : std::atol(field);
}

}  // namespace

// Looks the caller's key up as given (it is not upper-cased here), then fills *ppUser through
// VEMOUserAlloc from the passwd record plus, for local accounts, the shadow record and the
// vemouser.conf record; every failure returns -1 with the error code set.
extern "C" int VEMOUserDBGet(PVEMOUSERDB pDb, const char *szKey, PVEMOUSER *ppUser)
{
    if (pDb == nullptr || pDb->pPWDName == nullptr || szKey == nullptr || szKey[0] == '\0' || ppUser == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string key(szKey);
    std::string passwdLine;
    // Only a missing passwd record becomes SLIB_ERR_NO_SUCH_USER; any other failure keeps the code
    // GetText left.
    if (!slib::user::GetText(pDb->pPWDName, key, &passwdLine)) {
        if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    PSLIBSZLIST rawFields = nullptr;
    if (VEMOUserDBUnpack(passwdLine.c_str(), &rawFields) != 0) {
        return -1;
    }
    const slib::user::UniqueList fields(rawFields);
    const char *name = SLIBSzListGet(fields.get(), 0);
    if (name[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return -1;
    }
    // Field 1 is the "x" that VEMOUserDBPack writes in place of the password, so the ids sit at 2
    // and 3.
    const int uid = std::atoi(SLIBSzListGet(fields.get(), 2));
    const int gid = std::atoi(SLIBSzListGet(fields.get(), 3));
    const char *descEscaped = SLIBSzListGet(fields.get(), 4);
    const char *home = SLIBSzListGet(fields.get(), 5);
    const char *shell = SLIBSzListGet(fields.get(), 6);

    // A name containing a backslash is a domain account: only its passwd line is used, with an
    // empty password, expire -1 and no mail.
    if (std::strchr(name, '\\') != nullptr) {
        return VEMOUserAlloc(ppUser, name, "", uid, gid, descEscaped, home, shell, -1, 0, "",
                             VEMO_USER_PRIVILEGE_DOMAIN);
    }

    std::string shadowLine;
    // A null shadow store is a bad parameter; a key with a passwd record but no shadow record
    // still counts as no such user.
    if (pDb->pPWDShadow == nullptr || !slib::user::GetText(pDb->pPWDShadow, key, &shadowLine)) {
        if (pDb->pPWDShadow == nullptr) SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        else if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    PSLIBSZLIST rawShadow = nullptr;
    if (VEMOUserDBUnpackShadow(shadowLine.c_str(), &rawShadow) != 0) {
        return -1;
    }
    const slib::user::UniqueList shadow(rawShadow);
    // Shadow fields 3, 4 and 7 hold the minimum days, maximum days and expiry; field 1, the hash,
    // is read at the end.
    const long minDays = ShadowNumber(SLIBSzListGet(shadow.get(), 3));
    const long maxDays = ShadowNumber(SLIBSzListGet(shadow.get(), 4));
    const int expire = static_cast<int>(ShadowNumber(SLIBSzListGet(shadow.get(), 7)));

    int privilege = 0;
    std::string mail;
    // "admin", in any case, gets the admin privilege without vemouser.conf being read, so only
    // other names need pPWDVemoser.
    if (strcasecmp(name, "admin") == 0) {
        privilege = VEMO_USER_PRIVILEGE_ADMIN;
    } else {
        std::string miscLine;
        if (pDb->pPWDVemoser == nullptr) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
        // The record is "name:privilege:mail": "bob:2:m" gives privilege 2 (atoi stops at the
        // second colon) and mail "m"; no record leaves privilege 0 and mail empty.
        if (slib::user::GetText(pDb->pPWDVemoser, key, &miscLine)) {
            const size_t colon = miscLine.find(':');
            if (colon == std::string::npos) {
                SLIB_ERR_SET(SLIB_ERR_FORMAT);
                return -1;
            }
            privilege = std::atoi(miscLine.c_str() + colon + 1);
            const size_t colon2 = miscLine.find(':', colon + 1);
            if (colon2 != std::string::npos) mail = miscLine.substr(colon2 + 1);
        } else if (SLIBErrGet() != SLIB_ERR_NOT_FOUND) {
            return -1;
        }
    }

    // Unescaping never lengthens a text.
    std::string desc(std::strlen(descEscaped) + 1, '\0');
    // The returned length trims the buffer; a negative result fails the whole lookup.
    const int cchDesc = SLIBStrDecodeColon(descEscaped, desc.data(), static_cast<int>(desc.size()));
    if (cchDesc < 0) {
        return -1;
    }
    desc.resize(static_cast<size_t>(cchDesc));
    // The no-change flag is 1 when minDays >= maxDays: VEMOUserDBSet's 100000 against 99999 gives
    // 1, 0 against 99999 gives 0, and two empty fields (-1, -1) also give 1.
    return VEMOUserAlloc(ppUser, name, SLIBSzListGet(shadow.get(), 1), uid, gid, desc.c_str(), home, shell, expire,
                         minDays >= maxDays ? 1 : 0, mail.c_str(), privilege);
}
