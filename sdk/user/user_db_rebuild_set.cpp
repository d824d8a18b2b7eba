// Building a whole new set and putting it in place of the live one.
//
// Readers hold lock_pw only shared, so several processes may decide at once
// that the cache is stale. Each rebuild therefore holds an exclusive guard
// (a lock on a file of its own next to the set) from the removal of any
// leftover temporary set to the last rename: no two rebuilds share files,
// and a temporary set left by a rebuilder that died is never taken for a
// finished one. The guard is a flock: it ends with the process that held it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "owner/owner.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

namespace {

owner::UniqueFd TakeGuard(const std::string &base)
{
    const std::string path = base + ".lock";
    owner::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        SLIB_LOG("open(%s) failed. errno=%d/%m", path.c_str(), errno);
        SLIB_ERR_SET(errno == EACCES ? SLIB_ERR_DENIED : SLIB_ERR_OPEN);
        return owner::UniqueFd();
    }
    // Any process of the appliance may be the one that rebuilds.
    if (geteuid() == 0) (void)fchmod(fd.get(), 0666);
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            SLIB_LOG("flock(%s) failed. errno=%d/%m", path.c_str(), errno);
            SLIB_ERR_SET(SLIB_ERR_LOCK);
            return owner::UniqueFd();
        }
    }
    return fd;
}

// Where the B-tree library creates a new file before it renames it to its
// name: "__db." before the file name, in the same directory. One left by a
// rebuilder that died makes every later create of that file retry for
// minutes and then fail.
std::string CreatingName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, cut) + "__db." + path.substr(cut);
}

bool RemoveIfThere(const std::string &path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        SLIB_LOG("unlink(%s) failed. errno=%d/%m", path.c_str(), errno);
        SLIB_ERR_SET(SLIB_ERR_REMOVE);
        return false;
    }
    return true;
}

// The temporary files of a rebuild that did not finish.
bool RemoveLeftovers(const std::string &tmpBase)
{
    for (const auto &store : kStores) {
        const std::string path = tmpBase + store.suffix;
        if (!RemoveIfThere(path) || !RemoveIfThere(CreatingName(path))) {
            return false;
        }
    }
    return true;
}

// Whether the set at base is whole and current.
bool IsCurrent(const std::string &base)
{
    bool repairable = false;
    UniqueDb db = OpenExisting(base, &repairable);
    return db && CheckSet(db.get(), base, false) == Decision::kNone;
}

// Creates the five files anew (a file that appeared meanwhile is refused)
// and builds them; their pages are written by the close, which must succeed.
bool CreateAndBuild(const std::string &tmpBase)
{
    UniqueDb db = NewHandle();
    if (!db) {
        return false;
    }
    for (const auto &store : kStores) {
        const std::string path = tmpBase + store.suffix;
        PVEMOBDB bdb = VEMOBDbOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL, store.allowDup ? 1 : 0);
        if (bdb == nullptr) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", path.c_str(), SLIBErrGet());
            return false;
        }
        db.get()->*store.field = bdb;
        if (VEMOBDbDeprecatedSet(bdb, 0) != 0) {
            return false;
        }
    }
    if (VEMOUserDBBuild(db.get()) != 0) {
        return false;
    }
    if (VEMOUserDBClose(db.release()) != 0) {
        SLIB_LOG("VEMOUserDBClose [%s] failed. vemoerr=0x%04X", tmpBase.c_str(), SLIBErrGet());
        return false;
    }
    return true;
}

// Opens whichever live files there are, to mark them once replaced.
std::vector<PVEMOBDB> OpenReplaced(const std::string &base)
{
    std::vector<PVEMOBDB> old;
    for (const auto &store : kStores) {
        const std::string path = base + store.suffix;
        PVEMOBDB bdb = VEMOBDbOpen(path.c_str(), O_RDWR, store.allowDup ? 1 : 0);
        if (bdb != nullptr) old.push_back(bdb);
    }
    return old;
}

}  // namespace

int RebuildSet(const std::string &base, Rebuild when)
{
    const owner::UniqueFd guard = TakeGuard(base);
    if (!guard) {
        return -1;
    }
    if (when == Rebuild::kUnlessCurrent && IsCurrent(base)) {
        return 0;
    }
    const std::string tmpBase = base + ".tmp";
    if (!RemoveLeftovers(tmpBase)) {
        return -1;
    }
    if (!CreateAndBuild(tmpBase)) {
        const slib::ErrnoKept keep;
        const unsigned int code = SLIBErrGet();
        (void)RemoveLeftovers(tmpBase);
        SLIBErrSetCode(code);
        return -1;
    }

    std::vector<PVEMOBDB> old = OpenReplaced(base);
    int rc = 0;
    for (const auto &store : kStores) {
        const std::string from = tmpBase + store.suffix;
        const std::string to = base + store.suffix;
        if (rename(from.c_str(), to.c_str()) != 0) {
            const int err = errno;
            SLIB_LOG("rename(%s, %s) = (%d)/%m", from.c_str(), to.c_str(), err);
            SLIB_ERR_SET(err == EACCES ? SLIB_ERR_DENIED : SLIB_ERR_RENAME);
            rc = -1;
            break;
        }
    }
    // Every process still holding a replaced file opens the set again at its
    // next check. All five are marked: a process may hold any mix of old and
    // new files when it opened the set between two renames. The mark is a
    // courtesy (a holder also sees that the path names another file now): a
    // damaged file that cannot take it is replaced all the same.
    for (PVEMOBDB bdb : old) {
        if (rc == 0) (void)VEMOBDbDeprecatedSet(bdb, 1);
        (void)VEMOBDbClose(bdb);
    }
    return rc;
}

}  // namespace slib::user
