// The two writes of the line and section modules that do not go through the
// safe rewrite: making a file that does not exist yet (no old content a
// reader could lose) and appending to the end of one (a reader sees the old
// content, possibly followed by part of the new lines, never a changed old
// line). A failure undoes what was written: the half-made file is removed,
// the half-done append cut off again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_line_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib_file {

namespace {

bool WriteAllAt(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    return true;
}

}  // namespace

int CreateWithBytes(const char *szFile, std::string_view bytes)
{
    // Exclusive: a file made by someone else since the caller found none is
    // edited as an existing file, not truncated. Mode as fopen "w" gives it.
    owner::UniqueFd fd(open(szFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == EEXIST) {
            return 0;
        }
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    const bool written = WriteAllAt(fd.get(), bytes, 0) && fsync(fd.get()) == 0;
    if (!fd.close() || !written) {
        unlink(szFile);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 1;
}

int AppendInPlace(int fd, off_t cbOld, std::string_view bytes)
{
    if (WriteAllAt(fd, bytes, cbOld) && fsync(fd) == 0) {
        return 0;
    }
    // Best effort: if even the cut fails, the file holds its old content and
    // a part of the new lines, which the caller reports as a failure.
    if (ftruncate(fd, cbOld) == 0) {
        fsync(fd);
    }
    SLIB_ERR_SET(SLIB_ERR_WRITE);
    return -1;
}

}  // namespace slib_file
