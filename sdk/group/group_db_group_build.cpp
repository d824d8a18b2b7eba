// The name store and the gid index, from "/etc/group". Member lists are cut
// down to the accounts that exist, in their stored spelling, so that a user
// gone from "/etc/passwd" leaves the group lines at the next build.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace slib::group {

namespace {

// The grow-only buffer of the valid-user lists, reused from line to line.
struct TextBuffer {
    char *p = nullptr;
    unsigned int cb = 0;
    ~TextBuffer() { std::free(p); }
};

}  // namespace

int GroupDBGroupBuild(PVEMOGROUPDB db)
{
    slib::user::LineFile file(SZF_GROUP);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_GROUP, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    const UniqueUserDb users(VEMOUserDBOpen());
    if (!users) {
        SLIB_LOG("VEMOUserDBOpen() failed. vemoerr=0x%04X", SLIBErrGet());
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    TextBuffer valid;
    while (file.Next()) {
        char *line = file.line();
        if (line[0] == '#') continue;
        char *colon1 = std::strchr(line, ':');
        if (colon1 == nullptr) continue;
        char *colon2 = std::strchr(colon1 + 1, ':');
        if (colon2 == nullptr) continue;
        char *colon3 = std::strchr(colon2 + 1, ':');

        const std::string name(line, static_cast<size_t>(colon1 - line));
        std::string key;
        if (!slib::user::UpperKey(name.c_str(), kKeyBufBuild, &key)) {
            // Such a name can never be looked up: it stays out of the cache.
            SLIB_LOG("SLIBUnicodeUTF8StrUpper failed, str=%s.", name.c_str());
            continue;
        }
        const std::string head(line, colon3 == nullptr ? std::strlen(line) : static_cast<size_t>(colon3 - line));
        const std::string gidText(colon2 + 1, head.size() - static_cast<size_t>(colon2 + 1 - line));
        int gid = 0;
        if (!slib::user::ParseId(gidText.c_str(), &gid)) {
            SLIB_LOG("gid [%s] of [%s] is not a number", gidText.c_str(), name.c_str());
            SLIB_ERR_SET(SLIB_ERR_FORMAT);
            return -1;
        }
        std::string members;
        if (colon3 != nullptr && colon3[1] != '\0') {
            if (VEMOUserGetValidUserList2(colon3 + 1, &valid.p, &valid.cb, nullptr, users.get()) != 0) {
                SLIB_LOG("VEMOUserGetValidUserList2() failed! vemoerr=0x%04X", SLIBErrGet());
                return -1;
            }
            members = valid.p;
        }
        const std::string value = head + ":" + members;
        const std::string gidKey = GidKey(gid);
        if (VEMOBDbSet(db->pGRPName, key.c_str(), static_cast<unsigned>(key.size() + 1), value.c_str(),
                       static_cast<unsigned>(value.size() + 1)) != 0 ||
            VEMOBDbSet(db->pGRPGID, gidKey.c_str(), static_cast<unsigned>(gidKey.size() + 1), key.c_str(),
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

}  // namespace slib::group
