// The domain groups of the name store, from the domain group list, while the
// appliance is a member of a file-sharing domain whose service runs.
#include <cerrno>
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace slib::group {

namespace {
constexpr int kDomainNameBuf = 256;
}  // namespace

int GroupDBDomainBuild(PVEMOBDB pName)
{
    char domain[kDomainNameBuf];
    int member = 0;
    int running = 0;
    // A failed query, an appliance that is not a member, or a stopped service all return 0 with
    // nothing loaded, so the build goes on without domain groups.
    if (VEMOWinsQuery1(domain, sizeof domain, &member, &running) != 0 || member == 0 || running == 0) {
        return 0;
    }
    slib::user::LineFile file(SZF_DOMAIN_GROUP);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%s", SZF_DOMAIN_GROUP, std::strerror(errno));
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    int loaded = 0;
    while (file.Next()) {
        const char *line = file.line();
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        const std::string name(line, static_cast<size_t>(colon - line));
        std::string key;
        if (!slib::user::UpperKey(name.c_str(), kKeyBufDomain, &key)) {
            SLIB_LOG("SLIBUnicodeUTF8StrUpper failed, str=%s.", name.c_str());
            // Unlike a line without a colon, which is skipped, a name that cannot be upper-cased
            // fails the whole domain build.
            return -1;
        }
        // Each domain group gets a line with no members and gid -1: the name "sales" gives the
        // value "sales:x:-1:".
        const std::string value = name + ":x:-1:";
        if (VEMOBDbSet(pName, key.c_str(), static_cast<unsigned>(key.size() + 1), value.c_str(),
                       static_cast<unsigned>(value.size() + 1)) != 0) {
            SLIB_LOG("VEMOBDbSet() failed! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
        ++loaded;
    }
    if (file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    // An empty list is only logged; the expire time is still set, and its result is the function's
    // result.
    if (loaded == 0) {
        SLIB_LOG("domain group build nothing");
    }
    return VEMOBDbDomainExpireTimeSet(pName);
}

}  // namespace slib::group
