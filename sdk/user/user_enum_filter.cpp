// Which accounts the enumerations list: system accounts and ids the
// appliance keeps for itself stay out, and the guest account too on models
// without guest access.
#include <strings.h>

#include <cstdlib>
#include <cstring>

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
    if (VEMOBDbCursorSetType(db->pPWDName, VEMO_BDB_CURSOR_FIRST) != 0) {
        SLIB_ERR_SET(SLIB_ERR_ENUM);
        return -1;
    }
    void *key = nullptr;
    unsigned int cbKey = 0;
    void *value = nullptr;
    unsigned int cbValue = 0;
    int rc = 0;
    for (;;) {
        if (VEMOBDbCursorGet(db->pPWDName, 1, &key, &cbKey, &value, &cbValue) != 0) {
            if (SLIBErrGet() != SLIB_ERR_DB_END) {
                SLIB_ERR_SET(SLIB_ERR_ENUM);
                rc = -1;
            }
            break;
        }
        const std::string k(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
        const std::string v(static_cast<const char *>(value), strnlen(static_cast<const char *>(value), cbValue));
        if (!fn(k.c_str(), v.c_str())) {
            rc = -1;
            break;
        }
        (void)VEMOBDbCursorSetType(db->pPWDName, VEMO_BDB_CURSOR_NEXT);
    }
    std::free(key);
    std::free(value);
    return rc;
}

}  // namespace slib::user
