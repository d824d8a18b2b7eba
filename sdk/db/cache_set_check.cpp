// Whether the stores a process holds still answer for their text files.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "bdb_internal.h"
#include "cache_set.h"
#include "slib_module.h"

namespace slib::cache {

namespace {

Decision CheckStore(PVEMOBDB bdb, const char *path, bool log)
{
    struct stat st{};
    if (stat(path, &st) != 0) {
        if (log) SLIB_LOG("stat(%s) failed, so rebuild db. (errno=%s)", path, std::strerror(errno));
        return Decision::kRebuild;
    }
    if (st.st_size < kMinStoreSize) {
        if (log) SLIB_LOG("st_size(%s)=%llu, so rebuild db.", path, static_cast<unsigned long long>(st.st_size));
        return Decision::kRebuild;
    }
    // The held file may no longer be the one at the path: another process
    // renamed a new set in. The deprecation mark says so too, but a page
    // this handle read before can hide it, so the file's identity decides
    // first.
    struct stat held{};
    const int fd = bdb->pDb->fd(bdb->pDb);
    if (fd >= 0 && fstat(fd, &held) == 0 && (held.st_dev != st.st_dev || held.st_ino != st.st_ino)) {
        return Decision::kReopen;
    }
    switch (VEMOBDbDeprecatedGet(bdb)) {
    case 0: return Decision::kNone;
    case 1: return Decision::kReopen;
    default: break;
    }
    // A set whose build was cut off, or a file something else wrote, has no
    // usable mark; a set built again has.
    const unsigned int code = SLIBErrGet();
    return code == SLIB_ERR_NOT_FOUND || code == SLIB_ERR_FORMAT ? Decision::kRebuild : Decision::kFail;
}

unsigned int StatErrorCode(int err)
{
    switch (err) {
    case EACCES: return SLIB_ERR_DENIED;
    case ENOMEM: return SLIB_ERR_OUT_OF_MEMORY;
    case ENOENT: return SLIB_ERR_NO_SOURCE;
    default: return SLIB_ERR_STAT;
    }
}

}  // namespace

Decision CheckSet(const SetLayout &layout, PVEMOBDB const *stores, bool log)
{
    for (size_t i = 0; i < layout.count; ++i) {
        const Decision decision = CheckStore(stores[i], layout.stores[i].livePath, log);
        if (decision != Decision::kNone) return decision;
    }
    for (size_t i = 0; i < layout.count; ++i) {
        const char *text = layout.stores[i].textFile;
        if (text == nullptr) continue;
        struct stat st{};
        if (stat(text, &st) != 0) {
            SLIB_ERR_SET(StatErrorCode(errno));
            return Decision::kFail;
        }
        // More than the seconds: an edit within the recorded second counts.
        switch (slib::bdb::IsNeedToRebuildFor(stores[i], st)) {
        case 0: break;
        case 1: return Decision::kRebuild;
        default: return Decision::kFail;
        }
    }
    return Decision::kNone;
}

}  // namespace slib::cache
