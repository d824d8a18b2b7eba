// Durable writes and the atomic replace; see slib/durable.h.
#include "slib/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "owner/owner.h"
#include "slib_module.h"

namespace slib {

namespace {


bool WriteAll(int fd, const void *bytes, size_t length)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A regular file that takes nothing has no room left.
            errno = ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string ParentOf(const char *path)
{
    const std::string p(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/x" lives in "/"; "a//x" in "a/", which names the same directory.
    return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

bool SyncDescriptor(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncFile(const char *path)
{
    // Non-blocking, so that a FIFO planted at path cannot hold the caller
    // in open(); its fsync then fails (EINVAL).
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    owner::UniqueFd fd(::open(path, O_RDONLY | kFlags));
    if (!fd && errno == EACCES) fd.reset(::open(path, O_WRONLY | kFlags));
    return fd && SyncDescriptor(fd.get());
}

bool SyncDirectory(const char *dir)
{
    const owner::UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && SyncDescriptor(fd.get());
}

bool SyncParentDirectory(const char *path)
{
    return SyncDirectory(ParentOf(path).c_str());
}

RenameOutcome RenameDurably(const char *from, const char *to)
{
    if (std::rename(from, to) != 0) return RenameOutcome::kNotRenamed;
    return SyncParentDirectory(to) ? RenameOutcome::kDone : RenameOutcome::kDirectoryNotSynced;
}

bool WriteFileDurably(const char *path, const void *bytes, size_t length, mode_t mode)
{
    std::string temp = std::string(path) + ".XXXXXX";
    owner::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return false;
    if ((mode == 0600 || ::fchmod(fd.get(), mode) == 0) && WriteAll(fd.get(), bytes, length) &&
        SyncDescriptor(fd.get()) && fd.close()) {
        const RenameOutcome outcome = RenameDurably(temp.c_str(), path);
        if (outcome != RenameOutcome::kNotRenamed) return outcome == RenameOutcome::kDone;
    }
    const ErrnoKept keep;  // errno of the first failure survives the clean-up
    fd.reset();
    ::unlink(temp.c_str());
    return false;
}

}  // namespace slib
