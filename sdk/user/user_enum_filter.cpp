// Which accounts the enumerations list: system accounts and ids the
// appliance keeps for itself stay out, and the guest account too on models
// without guest access.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

namespace {

constexpr unsigned int kFirstUserUid = 1024;

// Read once per process: the model's defaults do not change while it runs.
bool GuestSupported()
{
    static const bool supported = [] {
        char value[16] = "";
        const int rc = SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "guestsupport", value, sizeof value, 0);
        return !(rc > 0 && std::strcmp(value, "no") == 0);
    }();
    return supported;
}

}  // namespace

bool EnumTakes(const char *key, const char *line, int kindMask, int *uid, int *gid)
{
    const bool domain = std::strchr(key, '\\') != nullptr;
    if ((kindMask & (domain ? VEMO_USER_KIND_DOMAIN : VEMO_USER_KIND_LOCAL)) == 0) {
        return false;
    }
    // The ids are the third and fourth fields of the passwd line.
    const char *p = std::strchr(line, ':');
    p = p == nullptr ? nullptr : std::strchr(p + 1, ':');
    if (p == nullptr) return false;
    *uid = std::atoi(p + 1);
    p = std::strchr(p + 1, ':');
    *gid = p == nullptr ? 0 : std::atoi(p + 1);

    const std::string name = NameOfLine(line);
    if (*uid == 0 && strcasecmp(name.c_str(), "root") != 0) return false;
    // Unsigned: an id of -1 (domain accounts) is no system id.
    if (!domain && static_cast<unsigned int>(*uid) < kFirstUserUid) return false;
    if (*uid == VEMO_USER_GUEST_UID && !GuestSupported()) return false;
    return true;
}

int WalkNames(PVEMOUSERDB db, const std::function<bool(const char *key, const char *line)> &fn)
{
    bool stopped = false;
    const int rc = slib::bdb::WalkStore(db->pPWDName, [&](const std::string &key, const std::string &line) {
        stopped = !fn(key.c_str(), line.c_str());
        return !stopped;
    });
    // A walk that fails before its end is the enumeration's failure; fn
    // has set its own code when it stopped the walk.
    if (rc != 0 && !stopped) SLIB_ERR_SET(SLIB_ERR_ENUM);
    return rc;
}

}  // namespace slib::user
