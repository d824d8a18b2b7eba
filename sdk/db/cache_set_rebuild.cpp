// Building a whole new cache set and putting it in place of the live one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cache_set.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib::cache {

namespace {

owner::UniqueFd TakeGuard(const char *path)
{
    owner::UniqueFd fd(open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        SLIB_LOG("open(%s) failed. errno=%d/%m", path, errno);
        SLIB_ERR_SET(errno == EACCES ? SLIB_ERR_DENIED : SLIB_ERR_OPEN);
        return owner::UniqueFd();
    }
    // Any process of the appliance may be the one that rebuilds.
    if (geteuid() == 0) (void)fchmod(fd.get(), 0666);
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            SLIB_LOG("flock(%s) failed. errno=%d/%m", path, errno);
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
bool RemoveLeftovers(const SetLayout &layout)
{
    for (size_t i = 0; i < layout.count; ++i) {
        const std::string path = layout.stores[i].tmpPath;
        if (!RemoveIfThere(path) || !RemoveIfThere(CreatingName(path))) {
            return false;
        }
    }
    return true;
}

bool IsCurrent(const SetLayout &layout)
{
    Stores live(layout.count);
    bool repairable = false;
    return OpenExisting(layout, live, &repairable) && CheckSet(layout, live.data(), false) == Decision::kNone;
}

// Creates the files anew (one that appeared meanwhile is refused) and
// builds them; their pages are written by the close, which must succeed.
bool CreateAndBuild(const SetLayout &layout)
{
    Stores fresh(layout.count);
    for (size_t i = 0; i < layout.count; ++i) {
        const StoreLayout &store = layout.stores[i];
        fresh[i] = VEMOBDbOpen(store.tmpPath, O_RDWR | O_CREAT | O_EXCL, store.allowDup ? 1 : 0);
        if (fresh[i] == nullptr) {
            SLIB_LOG("VEMOBDbOpen [%s] failed. vemoerr=0x%04X", store.tmpPath, SLIBErrGet());
            return false;
        }
        if (VEMOBDbDeprecatedSet(fresh[i], 0) != 0) {
            return false;
        }
    }
    if (layout.build(fresh.data()) != 0) {
        return false;
    }
    if (fresh.CloseAll() != 0) {
        SLIB_LOG("VEMOBDbClose [%s] failed. vemoerr=0x%04X", layout.stores[0].tmpPath, SLIBErrGet());
        return false;
    }
    return true;
}

}  // namespace

int RebuildSet(const SetLayout &layout, Rebuild when)
{
    const owner::UniqueFd guard = TakeGuard(layout.guardPath);
    if (!guard) {
        return -1;
    }
    if (when == Rebuild::kUnlessCurrent && IsCurrent(layout)) {
        return 0;
    }
    if (!RemoveLeftovers(layout)) {
        return -1;
    }
    if (!CreateAndBuild(layout)) {
        const slib::ErrnoKept keep;
        const unsigned int code = SLIBErrGet();
        (void)RemoveLeftovers(layout);
        SLIBErrSetCode(code);
        return -1;
    }

    // Whichever live files there are, opened to be marked once replaced.
    Stores old(layout.count);
    for (size_t i = 0; i < layout.count; ++i) {
        old[i] = VEMOBDbOpen(layout.stores[i].livePath, O_RDWR, layout.stores[i].allowDup ? 1 : 0);
    }
    int rc = 0;
    for (size_t i = 0; i < layout.count; ++i) {
        const char *from = layout.stores[i].tmpPath;
        const char *to = layout.stores[i].livePath;
        if (rename(from, to) != 0) {
            const int err = errno;
            SLIB_LOG("rename(%s, %s) = (%d)/%m", from, to, err);
            SLIB_ERR_SET(err == EACCES ? SLIB_ERR_DENIED : SLIB_ERR_RENAME);
            rc = -1;
            break;
        }
    }
    // Every process still holding a replaced file opens the set again at its
    // next check. All are marked: a process may hold any mix of old and new
    // files when it opened the set between two renames. The mark is a
    // courtesy (a holder also sees that the path names another file now): a
    // damaged file that cannot take it is replaced all the same.
    for (size_t i = 0; i < layout.count; ++i) {
        if (old[i] != nullptr && rc == 0) (void)VEMOBDbDeprecatedSet(old[i], 1);
    }
    (void)old.CloseAll();
    return rc;
}

}  // namespace slib::cache
