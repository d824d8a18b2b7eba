// Replace-by-rename for settings files; see file_safe_rewrite.h.
#include "file_safe_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_line_internal.h"
#include "slib/durable.h"
#include "slib_module.h"

namespace slib_file {

namespace {

constexpr size_t kCopyBufferSize = 64 * 1024;
// Spans at least this large skip the stream's buffer.
constexpr size_t kDirectWriteSize = 16 * 1024;
constexpr size_t kTempSuffixLength = 6;  // mkstemp's "XXXXXX"
// mkstemp creates 0600 less the umask: this umask leaves kTempMode.
constexpr mode_t kTempUmask = 0777 & ~SafeRewrite::kTempMode;
// Tries to make a temporary file that a clean-up does not take away between
// its creation and its lock; losing that race once is already rare.
constexpr int kCreateTries = 3;

bool IsTempChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "<base>." and six characters of mkstemp's alphabet.
bool IsTempNameOf(std::string_view name, std::string_view base)
{
    if (name.size() != base.size() + 1 + kTempSuffixLength || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
        return false;
    }
    for (const char c : name.substr(base.size() + 1)) {
        if (!IsTempChar(c)) {
            return false;
        }
    }
    return true;
}

bool IsMarkedTemp(const struct stat &st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & 07777) == SafeRewrite::kTempMode && st.st_nlink == 1 &&
           st.st_uid == geteuid();
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes name from the directory dfd when it is a stale temporary file:
// marked, and not locked, so that its writer is gone.
void RemoveIfStale(int dfd, const char *name)
{
    struct stat before{};
    if (fstatat(dfd, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !IsMarkedTemp(before)) {
        return;
    }
    // For writing: the mark allows nothing else to a user other than root.
    const UniqueFd fd(openat(dfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return;
    }
    struct stat held{};
    struct stat now{};
    // Looked at again under the lock: a writer that finished meanwhile gave
    // its file the final mode, or renamed or removed it, before letting go.
    if (fstat(fd.get(), &held) == 0 && SameFile(before, held) && flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        fstat(fd.get(), &held) == 0 && IsMarkedTemp(held) && fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(held, now)) {
        unlinkat(dfd, name, 0);
    }
}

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
    size_ = st.st_size;
    return 1;
}

int SafeRewrite::CreateTemp()
{
    for (int attempt = 0;; ++attempt) {
        const int n = std::snprintf(tempPath_, sizeof tempPath_, "%s.XXXXXX", path_);
        if (n < 0 || static_cast<size_t>(n) >= sizeof tempPath_ || attempt == kCreateTries) {
            // A cut-off name would put the temporary file somewhere else.
            tempPath_[0] = '\0';
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return -1;
        }
        const mode_t umaskBefore = umask(kTempUmask);
        UniqueFd fd(mkostemp(tempPath_, O_CLOEXEC));
        umask(umaskBefore);
        if (!fd) {
            tempPath_[0] = '\0';
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return -1;
        }
        // Born marked, so a clean-up may have found it before this lock:
        // then it has removed it, or holds it and will (a new one is made).
        struct stat st{};
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                continue;
            }
            unlink(tempPath_);
            tempPath_[0] = '\0';
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return -1;
        }
        if (fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
            continue;
        }
        ownerRight_ = st.st_uid == uid_ && st.st_gid == gid_;
        out_ = fdopen(fd.get(), "w");
        if (out_ == nullptr) {
            unlink(tempPath_);  // before its lock goes with the descriptor
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return -1;
        }
        fd.release();  // the stream's now
        tempExists_ = true;
        break;
    }
    // Let stdio hand the copy on in large writes (glibc ignores a size
    // given without a buffer), and skip its locking (the library is used
    // by one thread). Without the memory stdio's own buffer does.
    outBuffer_.reset(static_cast<char *>(std::malloc(kCopyBufferSize)));
    if (outBuffer_) {
        setvbuf(out_, outBuffer_.get(), _IOFBF, kCopyBufferSize);
    }
    __fsetlocking(out_, FSETLOCKING_BYCALLER);
    RemoveStaleTemps();
    return 0;
}

void SafeRewrite::RemoveStaleTemps() const
{
    const char *slash = std::strrchr(path_, '/');
    char dirPath[kTempNameSize];
    const char *base = path_;
    if (slash == nullptr) {
        std::strcpy(dirPath, ".");
    } else {
        // The root directory keeps its slash; path_ fits, so its prefix does.
        const size_t cchDir = slash == path_ ? 1 : static_cast<size_t>(slash - path_);
        std::memcpy(dirPath, path_, cchDir);
        dirPath[cchDir] = '\0';
        base = slash + 1;
    }
    const char *ownSlash = std::strrchr(tempPath_, '/');
    const std::string_view own(ownSlash != nullptr ? ownSlash + 1 : tempPath_);

    // Read with getdents64 itself: opendir would add a status query and a
    // 32 KiB allocation to every rewrite.
    const UniqueFd dir(open(dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        return;
    }
    alignas(dirent64) char entries[8192];
    ssize_t n;
    while ((n = getdents64(dir.get(), entries, sizeof entries)) > 0) {
        for (ssize_t off = 0; off < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + off);
            off += entry->d_reclen;
            if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsTempNameOf(entry->d_name, base) &&
                own != entry->d_name) {
                RemoveIfStale(dir.get(), entry->d_name);
            }
        }
    }
}

int SafeRewrite::Write(std::string_view bytes)
{
    if (bytes.size() < kDirectWriteSize) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
        return 0;
    }
    // Copying a span this large through stdio's buffer would only cost.
    if (std::fflush(out_) != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    const int fd = fileno(out_);
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int SafeRewrite::Commit()
{
    const int fd = fileno(out_);
    // Owner before mode: changing the owner may clear set-id bits. Both
    // before the fsync: made after it, they need not be on the storage when
    // the rename is, and a power cut would leave the file with the
    // temporary file's mode.
    if (std::fflush(out_) != 0 || (!ownerRight_ && fchown(fd, uid_, gid_) != 0) || fchmod(fd, mode_) != 0 ||
        fsync(fd) != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        Abandon();
        return -1;
    }
    // Closing the stream lets go of the temporary file's lock. A file whose
    // own mode is the mark stays marked up to the rename: its lock is kept
    // on a second descriptor until then.
    const UniqueFd keepLock(mode_ == kTempMode ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    if (mode_ == kTempMode && !keepLock) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        Abandon();
        return -1;
    }
    const int rcClose = std::fclose(out_);
    out_ = nullptr;
    int rc = 0;
    if (rcClose != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        rc = -1;
    } else {
        switch (slib::RenameDurably(tempPath_, path_)) {
        case slib::RenameOutcome::kNotRenamed:
            SLIB_ERR_SET(SLIB_ERR_RENAME);
            rc = -1;
            break;
        case slib::RenameOutcome::kDirectoryNotSynced:
            // Every reader already sees the new content: a failure now would
            // tell the caller the change did not happen when it did.
            SLIB_LOG("%s replaced, but its directory could not be synced: errno=%d/%m", path_, errno);
            tempExists_ = false;
            break;
        case slib::RenameOutcome::kDone:
            tempExists_ = false;
            break;
        }
    }
    Abandon();
    return rc;  // keepLock goes after the rename
}

void SafeRewrite::Abandon()
{
    // Removed before its lock goes with the descriptor: a live rewrite's
    // file is never found marked and unlocked.
    if (tempExists_) {
        unlink(tempPath_);
        tempExists_ = false;
    }
    if (out_ != nullptr) {
        std::fclose(out_);
        out_ = nullptr;
    }
}

}  // namespace slib_file
