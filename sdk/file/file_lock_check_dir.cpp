// Makes sure the lock directory and every lock file exist before a request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_lock_table.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

bool IsDirectory(const char *path)
{
    struct stat st{};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const char *path)
{
    struct stat st{};
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int SLIBFileLockCheckDir(void)
{
    if (!IsDirectory(SLIB_LOCK_DIR)) {
        // 0700 first, 0755 after: the final mode does not depend on the umask.
        if (mkdir(SLIB_LOCK_DIR, 0700) != 0) {
            if (errno != EEXIST || !IsDirectory(SLIB_LOCK_DIR)) {  // another process may have just made it
                SLIB_ERR_SET(SLIB_ERR_LOCK_DIR);
                return -1;
            }
        } else if (chmod(SLIB_LOCK_DIR, 0755) != 0) {
            SLIB_ERR_SET(SLIB_ERR_LOCK_DIR);
            return -1;
        }
    }
    slib_file::LockEntry *table = slib_file::LockTable();
    for (size_t i = 0; i < slib_file::kLockEntryCount; ++i) {
        const char *path = table[i].path;
        if (IsRegularFile(path)) {
            continue;
        }
        // Never through a link and never over something already there: the
        // directory sits under /tmp, where a planted link would otherwise
        // have this process create or truncate a file of the link's choosing.
        const owner::UniqueFd made(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!made) {
            if (errno == EEXIST && IsRegularFile(path)) {
                continue;  // made by another process meanwhile
            }
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return -1;
        }
    }
    return 0;
}
