// Shrinking an event log ring file: the newest records that fit are copied,
// in order, to a fresh ring that is synced and replaces the file by rename;
// the directory is synced after it, so that a power cut cannot bring the
// old ring back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "slib/durable.h"
#include "slib_module.h"
#include "vemolog_internal.h"

namespace slib_vemolog {

namespace {

struct Span {
    std::int64_t offset;
    std::int64_t length;
};

// The temporary file is removed on every way out but the rename.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile()
    {
        fd_.reset();
        if (!kept_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return path_; }
    UniqueFd &fd() { return fd_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    UniqueFd fd_;
    bool kept_ = false;
};

// The records of the ring from head to tail, oldest first. Walking stops at
// a length that cannot be a record, keeping the ones before it.
std::vector<Span> WalkRecords(int fd, const std::string &path, std::int64_t size)
{
    std::vector<Span> records;
    unsigned char header[VEMOLOG_HEADER_SIZE] = {};
    if (!ReadAt(fd, 0, header, sizeof header)) return records;
    if (std::memcmp(header, VEMOLOG_MAGIC, 4) != 0) {
        SLIB_LOG("%s is no event log, shrunk to an empty one", path.c_str());
        return records;
    }
    const std::int64_t head = GetU32(header + kHeadOffset);
    const std::int64_t tail = GetU32(header + kTailOffset);
    if (head < kFirstRecord || tail < kFirstRecord || head > size || tail > size) {
        SLIB_LOG("%s: head %lld or tail %lld outside the file", path.c_str(), static_cast<long long>(head),
                 static_cast<long long>(tail));
        return records;
    }
    std::int64_t pos = head;
    bool wrapped = false;
    while (pos != tail) {
        unsigned char word[2] = {};
        if (pos + kMarkerSize > size || !ReadAt(fd, pos, word, sizeof word)) break;
        const std::int64_t length = GetU16(word);
        if (length == 0 && !wrapped && tail < head) {
            wrapped = true;
            pos = kFirstRecord;
            continue;
        }
        const std::int64_t bound = wrapped || tail >= head ? tail : size;
        if (length < VEMOLOG_RECORD_HEADER_SIZE || pos + length > bound) break;
        records.push_back({pos, length});
        pos += length;
    }
    if (pos != tail) {
        SLIB_LOG("%s: no record at offset %lld, the records after it are lost", path.c_str(),
                 static_cast<long long>(pos));
    }
    return records;
}

}  // namespace

int ShrinkFile(const std::string &path, std::int64_t limit, const Retry &retry)
{
    if (limit < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            syslog(LOG_ERR, "VEMOLogChangeSize : logfile %s not existed", path.c_str());
            return 0;
        }
        SLIB_ERR_SET(SLIB_ERR_STAT);
        SLIB_LOG("stat(%s) failed. errno=%d/%m", path.c_str(), errno);
        return -1;
    }
    if (st.st_size <= limit) return 0;

    // Writers append under the file's lock; hold it so that no record lands
    // in the file after it was copied and before the copy replaces it.
    UniqueFd fd;
    for (int opened = 0;; ++opened) {
        fd = OpenRetrying(path, O_RDONLY, retry);
        if (!fd) {
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            SLIB_LOG("cannot open %s to shrink it. errno=%d/%m", path.c_str(), errno);
            return -1;
        }
        const LockResult lock = LockRetrying(fd.get(), path, retry);
        if (lock == LockResult::kLocked) break;
        if (lock == LockResult::kBusy || opened + 1 >= retry.tries) {
            SLIB_ERR_SET(SLIB_ERR_LOCK);
            SLIB_LOG("logfile %s stays locked by another writer, not shrunk", path.c_str());
            return -1;
        }
    }
    if (::fstat(fd.get(), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        SLIB_LOG("fstat(%s) failed. errno=%d/%m", path.c_str(), errno);
        return -1;
    }
    if (st.st_size <= limit) return 0;  // another process shrank it meanwhile

    const std::vector<Span> records = WalkRecords(fd.get(), path, st.st_size);
    // Drop the oldest records until the bytes dropped make up the excess.
    const std::int64_t excess = st.st_size - limit;
    std::size_t first = 0;
    for (std::int64_t dropped = 0; first < records.size() && dropped < excess; ++first) {
        dropped += records[first].length;
    }
    // Whether the records kept still run across the wrap marker.
    const bool wrapped = first < records.size() && records.back().offset < records[first].offset;
    const char *writeFailed = wrapped ? "sdk/vemolog1 : line 533" : "sdk/vemolog1 : line 162";

    static int counter = 0;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%d-%d", static_cast<int>(::getpid()), counter++);
    TempFile temp(path + suffix);
    temp.fd() = OpenRetrying(temp.path(), O_WRONLY | O_CREAT | O_TRUNC, retry);
    if (!temp.fd()) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        SLIB_LOG("cannot create %s. errno=%d/%m", temp.path().c_str(), errno);
        return -1;
    }
    const int out = temp.fd().get();

    unsigned char header[VEMOLOG_HEADER_SIZE] = {'V', 'E', 'M', 'O'};
    PutU32(header + kHeadOffset, kFirstRecord);
    PutU32(header + kTailOffset, kFirstRecord);
    if (!WriteAt(out, 0, header, sizeof header)) {
        syslog(LOG_ERR, "%s", writeFailed);
        return -1;
    }
    // Every record is copied whole, however long: dropping a newer record
    // while an older one stays would break the ring's order.
    std::vector<unsigned char> buf;
    std::int64_t tail = kFirstRecord;
    for (std::size_t i = first; i < records.size(); ++i) {
        buf.resize(static_cast<std::size_t>(records[i].length));
        if (!ReadAt(fd.get(), records[i].offset, buf.data(), buf.size())) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            SLIB_LOG("cannot read %s at %lld. errno=%d/%m", path.c_str(),
                     static_cast<long long>(records[i].offset), errno);
            return -1;
        }
        if (!WriteAt(out, tail, buf.data(), buf.size())) {
            syslog(LOG_ERR, "%s", writeFailed);
            return -1;
        }
        tail += records[i].length;
    }
    PutU32(header + kTailOffset, static_cast<std::uint32_t>(tail));
    if (!WriteAt(out, kTailOffset, header + kTailOffset, 4)) {
        syslog(LOG_ERR, "%s", writeFailed);
        return -1;
    }
    // The mode before the fsync, so that it is on the storage with the bytes.
    if (::fchmod(out, 0600) != 0 || ::fsync(out) != 0 || ::close(temp.fd().release()) != 0) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        SLIB_LOG("cannot finish %s. errno=%d/%m", temp.path().c_str(), errno);
        return -1;
    }
    switch (slib::RenameDurably(temp.path().c_str(), path.c_str())) {
    case slib::RenameOutcome::kNotRenamed:
        SLIB_ERR_SET(SLIB_ERR_RENAME);
        SLIB_LOG("rename(%s, %s) failed. errno=%d/%m", temp.path().c_str(), path.c_str(), errno);
        return -1;
    case slib::RenameOutcome::kDirectoryNotSynced:
        // The shrunk ring is in place for every writer and reader: the
        // shrink happened, only its surviving a power cut is not assured.
        SLIB_LOG("%s shrunk, but its directory could not be synced. errno=%d/%m", path.c_str(), errno);
        break;
    case slib::RenameOutcome::kDone:
        break;
    }
    temp.keep();
    ::chmod(path.c_str(), 0600);
    return 0;
}

}  // namespace slib_vemolog
