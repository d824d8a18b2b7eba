// The id handed out last ("#CURRENT_GID"): the gid index line that begins
// "/etc/group" when it holds an id of the users' range, else the highest id
// the gid index holds.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "group_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::group {

namespace {

// The number of "#$_@GID__INDEX@_$<n>$" from the line's first "#" on.
bool IndexLineValue(const char *line, long *value)
{
    const char *hash = std::strchr(line, '#');
    if (hash == nullptr) return false;
    static const char kPrefix[] = "#$" SZ_GROUP_GID_INDEX "$";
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

int GroupDBNextGidBuild(PVEMOGROUPDB db)
{
    slib::user::LineFile file(SZF_GROUP);
    if (!file.opened()) {
        SLIB_LOG("fopen(%s) failed. errno=%d/%m", SZF_GROUP, errno);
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
    if (found && index >= VEMO_GROUP_GID_FIRST && index <= VEMO_GROUP_GID_LAST) {
        current = static_cast<int32_t>(index);
    } else {
        if (VEMOBDbCursorSetType(db->pGRPGID, VEMO_BDB_CURSOR_LAST) != 0) {
            SLIB_ERR_SET(SLIB_ERR_CONVERT);
            return -1;
        }
        void *key = nullptr;
        unsigned int cbKey = 0;
        void *value = nullptr;
        unsigned int cbValue = 0;
        const int rc = VEMOBDbCursorGet(db->pGRPGID, 1, &key, &cbKey, &value, &cbValue);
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
    if (VEMOBDbSet(db->pGRPGID, SZK_GROUP_DB_CURRENT_GID, CBK_GROUP_DB_CURRENT_GID, &current, sizeof current) != 0) {
        SLIB_ERR_SET(SLIB_ERR_DB_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace slib::group
