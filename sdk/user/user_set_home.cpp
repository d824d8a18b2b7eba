// Home folders under "/var/services/homes", which may itself be a link to a
// volume (the appliance's own, and followed). Below it every step works
// relative to one descriptor of that folder, and the account's folder is
// never reached through a link: a name planted there by a user must not
// make root rename, chown or chmod anything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "owner/owner.h"
#include "slib/durable.h"
#include "slib/file.h"
#include "slib/user.h"
#include "slib_module.h"
#include "user_set_followups.h"

namespace {

constexpr mode_t kHomeMode = 0755;
// Room for "yes" and more, so that a longer value is never read as "yes".
constexpr int kFlagSize = 16;

// One path component: not empty, no "/", no NUL, not only dots ("." and
// ".." would name the homes folder or its parent).
bool IsHomeName(const std::string &name)
{
    return !name.empty() && name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
           name.find_first_not_of('.') != std::string::npos;
}

owner::UniqueFd OpenHomes()
{
    return owner::UniqueFd(open(SZD_USER_HOMES, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A new or moved name in the homes folder lasts only once the folder is
// synced; the account files name the home already.
void SyncHomes(int dirFd)
{
    if (!slib::SyncDescriptor(dirFd)) {
        SLIB_LOG("fsync %s failed. errno=%d/%m", SZD_USER_HOMES, errno);
    }
}

}  // namespace

namespace slib::user {

bool UserHomeEnabled()
{
    char value[kFlagSize] = {};
    return SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "userHomeEnable", value, sizeof value, 0) > 0 &&
           std::strcmp(value, "yes") == 0;
}

bool MoveHome(const std::string &oldName, const std::string &newName)
{
    if (!IsHomeName(oldName) || !IsHomeName(newName)) {
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return false;
    }
    const owner::UniqueFd homes = OpenHomes();
    if (!homes) {
        SLIB_ERR_SET(errno == ENOENT ? SLIB_ERR_NO_SUCH_FILE : SLIB_ERR_OPEN);
        return false;
    }
    // Never over an existing folder: a home of another account, or one left
    // behind, keeps its files. A rename moves whatever entry the old name
    // is, without following it.
    if (renameat2(homes.get(), oldName.c_str(), homes.get(), newName.c_str(), RENAME_NOREPLACE) != 0) {
        SLIB_ERR_SET(errno == ENOENT ? SLIB_ERR_NO_SUCH_FILE : SLIB_ERR_RENAME);
        return false;
    }
    SyncHomes(homes.get());
    return true;
}

bool CreateHome(const std::string &name, uid_t uid, gid_t gid)
{
    if (!IsHomeName(name)) {
        SLIB_ERR_SET(SLIB_ERR_USER_NAME);
        return false;
    }
    const owner::UniqueFd homes = OpenHomes();
    if (!homes) {
        SLIB_LOG("mkdir user home folder failed. errno:%d, message:%m", errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    const bool created = mkdirat(homes.get(), name.c_str(), kHomeMode) == 0;
    if (!created && errno != EEXIST) {
        SLIB_LOG("mkdir user home folder failed. errno:%d, message:%m", errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    // An existing entry is the home only when it is a folder itself.
    const owner::UniqueFd home(
        openat(homes.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!home) {
        SLIB_LOG("mkdir user home folder failed. errno:%d, message:%m", errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    // A folder made here gets its mode whatever the umask; one that was
    // there keeps the mode it was given.
    if (fchown(home.get(), uid, gid) != 0 || (created && fchmod(home.get(), kHomeMode) != 0)) {
        SLIB_LOG("chown user home folder failed.");
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return false;
    }
    if (created) {
        SyncHomes(homes.get());
    }
    return true;
}

}  // namespace slib::user
