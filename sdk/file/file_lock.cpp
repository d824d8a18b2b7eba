// Takes settings locks: every lock file of the mask, in table order, with the
// mask's mode, retrying every 50 ms until the timeout. A request either gets
// all its locks or holds none of them when it returns.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "file_lock_table.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

enum class Attempt { Held, Busy, Upgrade };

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

Attempt TryOnce(int lockMask, int mode)
{
    AttemptHolds holds;
    bool all = true;
    slib_file::LockEntry *table = slib_file::LockTable();
    for (size_t i = 0; i < slib_file::kLockEntryCount; ++i) {
        slib_file::LockEntry &entry = table[i];
        if ((entry.bit & lockMask) == 0) {
            continue;
        }
        if (entry.fd >= 0) {
            ++entry.refs;
            holds.Add(entry, false);
            // A shared hold is never upgraded: two holders that both waited
            // for the other to let go would wait forever.
            if (entry.mode == SLIB_LOCK_SHARED && mode == SLIB_LOCK_EXCLUSIVE) {
                return Attempt::Upgrade;
            }
            continue;
        }
        const int fd = open(entry.path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            all = false;
            continue;
        }
        entry.fd = fd;
        entry.refs = 1;
        entry.mode = mode;
        holds.Add(entry, true);
        if (flock(fd, mode) != 0) {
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
    if (SLIBFileLockCheckDir() < 0) {
        return -1;
    }
    // Timeout T: one attempt, then up to 20 * T more, 50 ms apart.
    for (long waits = 0;;) {
        const Attempt attempt = TryOnce(lockMask, mode);
        if (attempt == Attempt::Held) {
            return 0;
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
