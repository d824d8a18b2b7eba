// A store of whole lines keyed by the upper-cased name before their first
// ":" (shadow, vemouser.conf, smbpasswd).
#include <cerrno>
#include <cstring>

#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

// Adds every line of szFile to pStore under the upper-cased text before its first ":". Lines
// starting with "#", lines without ":" and names that UpperKey refuses are skipped. An open, store
// or read failure returns -1.
int UserDBGetLineBuild(const char *szFile, PVEMOBDB pStore)
{
    LineFile file(szFile);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", szFile, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    while (file.Next()) {
        const char *line = file.line();
        if (line[0] == '#') continue;
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr) {
            SLIB_LOG("%s format error, user name = %s", szFile, line);
            continue;
        }
        const std::string name(line, static_cast<size_t>(colon - line));
        std::string key;
        if (!UpperKey(name.c_str(), VEMO_USER_KEY_BUF, &key)) {
            SLIB_LOG("SLIBUnicodeUTF8StrUpper failed [%s]", name.c_str());
            continue;
        }
        // Key and line are both stored with their terminating NUL, matching the key.size() + 1
        // lookups that GetText makes.
        if (VEMOBDbSet(pStore, key.c_str(), static_cast<unsigned>(key.size() + 1), line,
                       static_cast<unsigned>(std::strlen(line) + 1)) != 0) {
            SLIB_LOG("VEMOBDbSet() failed! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    // Tells a read error apart from reaching the end of the file; only an error fails the build.
    if (file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return 0;
}

}  // namespace slib::user
