// The id handed out last ("#CURRENT_UID"): the uid index line of
// "/etc/vemouser.conf" when it holds a plausible id, else the highest id
// the uid index holds.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "owner/owner.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

namespace {

// The number of "#$_@UID__INDEX@_$<n>$" from the line's first "#" on.
bool IndexLineValue(const char *line, long *value)
{
    const char *hash = std::strchr(line, '#');
    if (hash == nullptr) return false;
    static const char kPrefix[] = "#$" SZ_USER_UID_INDEX "$";
    if (std::strncmp(hash, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char *digits = hash + sizeof kPrefix - 1;
    if (*digits < '0' || *digits > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(digits, &end, 10);
    if (errno == ERANGE || *end != '$') return false;
    *value = n;
    return true;
}

}  // namespace

int UserDBNextUidBuild(PVEMOUSERDB db)
{
    LineFile file(SZF_VEMOUSER_CONF);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_VEMOUSER_CONF, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    bool found = false;
    long index = 0;
    while (!found && file.Next()) {
        found = IndexLineValue(file.line(), &index);
    }
    if (!found && file.failed()) {
        SLIB_LOG("feof failed. errno=%d/%m", errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    int32_t current = 0;
    if (found && index >= VEMO_USER_UID_FIRST && index <= VEMO_USER_UID_LAST) {
        current = static_cast<int32_t>(index);
    } else {
        if (VEMOBDbCursorSetType(db->pPWDUID, VEMO_BDB_CURSOR_LAST) != 0) {
            SLIB_ERR_SET(SLIB_ERR_CONVERT);
            return -1;
        }
        void *key = nullptr;
        unsigned int cbKey = 0;
        void *value = nullptr;
        unsigned int cbValue = 0;
        const int rc = VEMOBDbCursorGet(db->pPWDUID, 1, &key, &cbKey, &value, &cbValue);
        const owner::UniqueMalloc<void> ownKey(key);
        const owner::UniqueMalloc<void> ownValue(value);
        if (rc != 0) {
            SLIB_ERR_SET(SLIB_ERR_DB_READ);
            return -1;
        }
        // The key is the id's text and its NUL.
        const std::string text(static_cast<const char *>(key), strnlen(static_cast<const char *>(key), cbKey));
        current = static_cast<int32_t>(std::atoi(text.c_str()));
    }
    if (VEMOBDbSet(db->pPWDUID, SZK_USER_DB_CURRENT_UID, CBK_USER_DB_CURRENT_UID, &current, sizeof current) != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace slib::user
