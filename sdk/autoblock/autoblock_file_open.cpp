// Opens the auto-block list and takes its lock.
//
// An addition replaces the list by renaming a new file over it while it
// holds the lock of the old one. A process that was waiting for that lock
// gets it on a file that no longer has the list's name: after the lock is
// taken, the name must still lead to the locked file (device and inode),
// otherwise the file is opened anew. So whoever holds the lock of the file
// the name leads to is alone with the list.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "autoblock_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

constexpr int kTries = 30;
// Losing a replaced file to another adder is progress of that adder, not a
// failed try; this only bounds a list that is replaced without pause.
constexpr int kReplacedMax = 1000;

}  // namespace

extern "C" int AutoBlockFileOpen(const char *szPath, int openFlags, int lockOp)
{
    if (szPath == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const slib_autoblock::MaskCleared mask;
    int replaced = 0;
    for (int attempt = 0; attempt < kTries;) {
        owner::UniqueFd fd(::open(szPath, openFlags | O_CLOEXEC, slib_autoblock::kListMode));
        if (!fd && errno == ENOENT) {
            SLIB_ERR_SET(SLIB_ERR_NO_SUCH_FILE);
            return -1;
        }
        if (fd && ::flock(fd.get(), lockOp) == 0) {
            struct stat held {}, named {};
            if (::fstat(fd.get(), &held) == 0 && ::stat(szPath, &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                return fd.release();
            }
            if (++replaced < kReplacedMax) continue;  // at once: the new file may well be free
        }
        if (++attempt < kTries) ::sleep(1);
    }
    SLIB_LOG("Open and lock [%s] failed exceeds try count for %d(%m)", szPath, kTries);
    SLIB_ERR_SET(SLIB_ERR_LOCK);
    return -1;
}
