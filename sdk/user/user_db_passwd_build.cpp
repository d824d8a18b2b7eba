// The name store and the uid index, from "/etc/passwd".
#include <cerrno>
#include <cstring>

#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

namespace {
// The name and uid files of a build upper-case into one byte more than a lookup.
constexpr int kBuildKeyBuf = VEMO_USER_KEY_BUF + 1;
}

int UserDBPasswdBuild(PVEMOUSERDB db)
{
    LineFile file(SZF_PASSWD);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_PASSWD, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    while (file.Next()) {
        char *line = file.line();
        if (line[0] == '#') continue;
        char *colon1 = std::strchr(line, ':');
        if (colon1 == nullptr) continue;
        char *colon2 = std::strchr(colon1 + 1, ':');
        char *colon3 = colon2 == nullptr ? nullptr : std::strchr(colon2 + 1, ':');
        if (colon3 == nullptr) continue;

        const std::string name(line, static_cast<size_t>(colon1 - line));
        std::string key;
        if (!UpperKey(name.c_str(), kBuildKeyBuf, &key)) {
            // Such a name can never be looked up: it stays out of the cache.
            SLIB_LOG("SLIBUnicodeUTF8StrUpper failed [%s]", name.c_str());
            continue;
        }
        int uid = 0;
        const std::string uidText(colon2 + 1, static_cast<size_t>(colon3 - colon2 - 1));
        if (!ParseId(uidText.c_str(), &uid)) {
            SLIB_LOG("uid [%s] of [%s] is not a number", uidText.c_str(), name.c_str());
            SLIB_ERR_SET(SLIB_ERR_FORMAT);
            return -1;
        }
        const std::string uidKey = UidKey(uid);
        if (VEMOBDbSet(db->pPWDName, key.c_str(), static_cast<unsigned>(key.size() + 1), line,
                       static_cast<unsigned>(std::strlen(line) + 1)) != 0 ||
            VEMOBDbSet(db->pPWDUID, uidKey.c_str(), static_cast<unsigned>(uidKey.size() + 1), key.c_str(),
                       static_cast<unsigned>(key.size() + 1)) != 0) {
            SLIB_LOG("VEMOBDbSet() failed! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    if (file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return 0;
}

}  // namespace slib::user
