// Opening (or creating) a cache file.
//
// dbopen offers no way to refuse a symbolic link (O_NOFOLLOW is not among
// the flags it passes on), and these files live in /tmp, where anyone may
// plant a link. So the path is examined before the open, and the file the
// library opened is matched against the path afterwards; a link, or a file
// that is neither the one examined before nor the one at the path now, is
// refused (ELOOP) before anything is done to it. What remains is a file
// created through a link planted between the two looks; the kernel's
// protection of links in sticky directories covers /tmp there, and such a
// file is refused before its mode is widened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the library's open file is the regular file named by szPath, given
// what lstat said of the path before the open (havePrior false: nothing was
// there). A rebuild that renamed a new file over the path meanwhile is
// legitimate either way: the process then has the old file or the new one.
bool OpenedWhatWasNamed(int fd, const char *szPath, bool havePrior, const struct stat &prior, struct stat &opened)
{
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        return false;
    }
    if (havePrior && S_ISREG(prior.st_mode) && SameFile(prior, opened)) {
        return true;
    }
    struct stat now{};
    return lstat(szPath, &now) == 0 && S_ISREG(now.st_mode) && SameFile(now, opened);
}

}  // namespace

extern "C" PVEMOBDB VEMOBDbOpen(const char *szPath, int openFlags, int allowDup)
{
    if (szPath == nullptr || szPath[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    owner::UniqueMalloc<VEMOBDB> handle(static_cast<PVEMOBDB>(std::calloc(1, sizeof(VEMOBDB))));
    if (!handle) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    struct stat prior{};
    struct stat opened{};
    const bool havePrior = lstat(szPath, &prior) == 0;
    DB *db = nullptr;
    if (havePrior && S_ISLNK(prior.st_mode)) {
        errno = ELOOP;
    } else {
        BTREEINFO info;
        std::memset(&info, 0, sizeof info);
        info.flags = R_DUP;
        db = dbopen(szPath, openFlags, 0666, DB_BTREE, allowDup == 1 ? &info : nullptr);
        if (db != nullptr && !OpenedWhatWasNamed(db->fd(db), szPath, havePrior, prior, opened)) {
            db->close(db);
            db = nullptr;
            errno = ELOOP;
        }
    }
    if (db == nullptr) {
        const int err = errno;
        const unsigned int code = slib::bdb::OpenErrorCode(err);
        if (code != 0) {
            SLIB_ERR_SET(code);
        } else {
            SLIB_LOG("errno=%d/%m, dbopen failed.", err);
            // The failure keeps the open's reason (ELOOP: a link at the path).
            errno = err;
            SLIB_ERR_SET(SLIB_ERR_OPEN);
        }
        return nullptr;
    }

    // Every process of the appliance shares these caches, whatever the umask
    // of the one that created the file. Through the descriptor: the path may
    // name another file by now. A file that has the mode already is left
    // alone: lookups open these files all the time.
    if (geteuid() == 0 && (opened.st_mode & 07777) != 0666 && fchmod(db->fd(db), 0666) != 0) {
        SLIB_LOG("errno=%d/%m, chmod failed.", errno);
    }
    handle->pDb = db;
    handle->cursorType = VEMO_BDB_CURSOR_NEXT;
    return handle.release();
}
