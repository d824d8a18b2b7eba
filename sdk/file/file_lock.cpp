// Takes settings locks: every lock file of the mask, in table order, with the
// mask's mode, retrying every 50 ms until the timeout. A request either gets
// all its locks or holds none of them when it returns.
//
// The lock directory check looks at all 18 lock files and costs several
// times the lock itself. The first request of a process runs it; after
// that a request runs it only when one of its lock files cannot be opened
// or is not a regular file: then it makes what is missing, or fails as the
// check fails (a link, a fifo), and the file is opened again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "file_lock_table.h"
#include "owner/owner.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

// The lock directory has passed the check in this process (or its parent).
bool g_dirChecked = false;

enum class Attempt { Held, Busy, Upgrade, CheckFailed };

// What one attempt took; given back unless the attempt got everything.
class AttemptHolds {
public:
    ~AttemptHolds()
    {
        for (size_t i = count_; i-- > 0;) {
            slib_file::LockEntry &entry = *taken_[i].entry;
            if (taken_[i].opened) {
                slib_file::CloseLockEntry(entry, true);
            } else {
                --entry.refs;
            }
        }
    }
    void Add(slib_file::LockEntry &entry, bool opened) { taken_[count_++] = {&entry, opened}; }
    void Keep() { count_ = 0; }

private:
    struct Taken {
        slib_file::LockEntry *entry;
        bool opened;  // opened by this attempt, else one more nested hold
    };
    Taken taken_[slib_file::kLockEntryCount] = {};
    size_t count_ = 0;
};

// A descriptor of the lock file, -1 when it stays missing, or -2 when the
// lock directory check failed (its code is recorded). The check runs once
// per request at most: *checked says whether it has.
int OpenLockFile(const char *path, bool *checked)
{
    for (;;) {
        owner::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st{};
        if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            return fd.release();
        }
        fd.reset();
        if (*checked) {
            return -1;
        }
        *checked = true;
        if (SLIBFileLockCheckDir() < 0) {
            return -2;
        }
    }
}

Attempt TryOnce(int lockMask, int mode, bool *checked)
{
    AttemptHolds holds;
    bool all = true;
    slib_file::LockEntry *table = slib_file::LockTable();
    for (size_t i = 0; i < slib_file::kLockEntryCount; ++i) {
        slib_file::LockEntry &entry = table[i];
        if ((entry.bit & lockMask) == 0) {
            continue;
        }
        if (entry.fd) {
            ++entry.refs;
            holds.Add(entry, false);
            // A shared hold is never upgraded: two holders that both waited
            // for the other to let go would wait forever.
            if (entry.mode == SLIB_LOCK_SHARED && mode == SLIB_LOCK_EXCLUSIVE) {
                return Attempt::Upgrade;
            }
            continue;
        }
        const int fd = OpenLockFile(entry.path, checked);
        if (fd == -2) {
            return Attempt::CheckFailed;
        }
        if (fd < 0) {
            all = false;
            continue;
        }
        entry.fd.reset(fd);
        entry.refs = 1;
        entry.mode = mode;
        holds.Add(entry, true);
        if (flock(entry.fd.get(), mode) != 0) {
            return Attempt::Busy;
        }
    }
    if (!all) {
        return Attempt::Busy;
    }
    holds.Keep();
    return Attempt::Held;
}

void Sleep50Ms()
{
    timespec left{0, 50 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

extern "C" int ErrSLIBFileLock(int lockMask, int timeoutSeconds)
{
    // Only the non-blocking modes: a blocking flock would wait past any timeout.
    const int mode = lockMask & SLIB_LOCK_MODE_MASK;
    if (mode != SLIB_LOCK_SHARED && mode != SLIB_LOCK_EXCLUSIVE) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (timeoutSeconds < 0) {
        SLIB_ERR_SET(SLIB_ERR_LOCK);
        return -1;
    }
    bool checked = false;
    if (!g_dirChecked) {
        if (SLIBFileLockCheckDir() < 0) {
            return -1;
        }
        g_dirChecked = true;
        checked = true;
    }
    // Timeout T: one attempt, then up to 20 * T more, 50 ms apart.
    for (long waits = 0;;) {
        const Attempt attempt = TryOnce(lockMask, mode, &checked);
        if (attempt == Attempt::Held) {
            return 0;
        }
        if (attempt == Attempt::CheckFailed) {
            return -1;
        }
        if (attempt == Attempt::Upgrade) {
            break;
        }
        ++waits;
        if (timeoutSeconds == 0 || waits * 5 > static_cast<long>(timeoutSeconds) * 100) {
            break;
        }
        Sleep50Ms();
    }
    SLIB_ERR_SET(SLIB_ERR_LOCK);
    return -1;
}
