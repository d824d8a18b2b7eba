// Descriptor, lock and positional I/O of the event log ring files, shared by
// the append and the shrink.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "slib_module.h"
#include "vemolog_internal.h"

namespace slib_vemolog {

// Tries up to retry.tries times, pausing retry.pause before each try except the first; returns an
// empty descriptor if every try fails, and at once when tries is zero or less.
UniqueFd OpenRetrying(const std::string &path, int flags, const Retry &retry)
{
    for (int attempt = 0; attempt < retry.tries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(retry.pause);
        UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600));
        if (fd) return fd;
    }
    return UniqueFd();
}

namespace {

// After a rename replaced the file, the locked descriptor still refers to the old inode, so its
// device and inode differ from what the path names now; this is also false when either stat fails.
bool SameFile(int fd, const std::string &path)
{
    struct stat open{};
    struct stat named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

}  // namespace

// LOCK_NB makes each try return at once. On kReplaced the lock on the old file stays held until
// its descriptor closes; kBusy means every try found the lock held.
LockResult LockRetrying(int fd, const std::string &path, const Retry &retry)
{
    for (int attempt = 0; attempt < retry.tries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(retry.pause);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return SameFile(fd, path) ? LockResult::kLocked : LockResult::kReplaced;
        }
    }
    return LockResult::kBusy;
}

// Loops over short reads and EINTR; end of file counts as failure, so reading past the file's end
// returns false rather than zeros.
bool ReadAt(int fd, std::int64_t offset, void *buf, std::size_t n)
{
    auto *p = static_cast<unsigned char *>(buf);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, p + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAt(int fd, std::int64_t offset, const void *buf, std::size_t n)
{
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return false;
    }
    return VEMOLogWriteByte(fd, buf, static_cast<int>(n)) == static_cast<int>(n);
}

// Big-endian, as the ring header and records use: bytes 01 02 give 258.
std::uint16_t GetU16(const unsigned char *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t GetU32(const unsigned char *p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void PutU16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void PutU32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace slib_vemolog
