// Replace-by-rename for settings files; see file_safe_rewrite.h.
#include "file_safe_rewrite.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "slib_module.h"

namespace slib_file {

namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;

}  // namespace

SafeRewrite::~SafeRewrite()
{
    Abandon();
    if (in_ != nullptr) {
        std::fclose(in_);
    }
}

int SafeRewrite::OpenSource(const char *szFile, bool missingIsNew)
{
    path_ = szFile;
    in_ = std::fopen(szFile, "re");
    if (in_ == nullptr) {
        if (missingIsNew && errno == ENOENT) {
            uid_ = getuid();
            gid_ = getgid();
            mode_ = 0644;
            return 0;
        }
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    struct stat st{};
    if (fstat(fileno(in_), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    uid_ = st.st_uid;
    gid_ = st.st_gid;
    mode_ = st.st_mode & 07777;
    return 1;
}

int SafeRewrite::CreateTemp()
{
    const int n = std::snprintf(tempPath_, sizeof tempPath_, "%s.XXXXXX", path_);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tempPath_) {
        // A cut-off name would put the temporary file somewhere else.
        tempPath_[0] = '\0';
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    const int fd = mkostemp(tempPath_, O_CLOEXEC);
    if (fd < 0) {
        tempPath_[0] = '\0';
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    tempExists_ = true;
    out_ = fdopen(fd, "w");
    if (out_ == nullptr) {
        close(fd);
        Abandon();
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    // The copy is written line by line; let stdio hand it on in large writes,
    // and skip its locking (the library is used by one thread).
    setvbuf(out_, nullptr, _IOFBF, kCopyBufferSize);
    __fsetlocking(out_, FSETLOCKING_BYCALLER);
    return 0;
}

int SafeRewrite::Write(std::string_view bytes)
{
    if (bytes.empty()) {
        return 0;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

int SafeRewrite::Commit()
{
    const int fd = fileno(out_);
    // Owner before mode: changing the owner may clear set-id bits.
    if (std::fflush(out_) != 0 || fsync(fd) != 0 || fchown(fd, uid_, gid_) != 0 || fchmod(fd, mode_) != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        Abandon();
        return -1;
    }
    const int rcClose = std::fclose(out_);
    out_ = nullptr;
    if (rcClose != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        Abandon();
        return -1;
    }
    if (std::rename(tempPath_, path_) != 0) {
        SLIB_ERR_SET(SLIB_ERR_RENAME);
        Abandon();
        return -1;
    }
    tempExists_ = false;
    return 0;
}

void SafeRewrite::Abandon()
{
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
    if (tempExists_) {
        unlink(tempPath_);
        tempExists_ = false;
    }
}

}  // namespace slib_file
