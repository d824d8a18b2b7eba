// The description store: whole "/etc/group_desc" lines keyed by the
// upper-cased group name before their first ":".
#include <cerrno>
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace slib::group {

int GroupDBDescBuild(PVEMOBDB pDesc)
{
    slib::user::LineFile file(SZF_GROUP_DESC);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_GROUP_DESC, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    // Comment lines and lines without a colon are skipped, and a name that cannot be upper-cased
    // is logged and skipped, so one bad line never stops the build; only a failed store write or a
    // read error fails it.
    while (file.Next()) {
        const char *line = file.line();
        if (line[0] == '#') continue;
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr) {
            SLIB_LOG("%s format error, group name = %s", SZF_GROUP_DESC, line);
            continue;
        }
        const std::string name(line, static_cast<size_t>(colon - line));
        std::string key;
        if (!slib::user::UpperKey(name.c_str(), kKeyBufLookup, &key)) {
            SLIB_LOG("SLIBUnicodeUTF8StrUpper failed, str=%s.", name.c_str());
            continue;
        }
        // The value is the whole line, not only the text after the colon, and both key and value
        // are stored with their terminating NUL, hence the +1.
        if (VEMOBDbSet(pDesc, key.c_str(), static_cast<unsigned>(key.size() + 1), line,
                       static_cast<unsigned>(std::strlen(line) + 1)) != 0) {
            SLIB_LOG("VEMOBDbSet() failed! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    // Next() stops on a read error as it does at end of file; failed() tells the two apart.
    if (file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    return 0;
}

}  // namespace slib::group
