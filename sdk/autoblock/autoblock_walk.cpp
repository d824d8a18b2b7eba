// The walk over the records of a locked list descriptor, shared by the
// public walk (which opens and locks the file itself) and the addition
// (which must walk the very descriptor it holds the lock on: a second open
// and flock of the same file in the same process would wait for itself).
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "autoblock_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib_autoblock {

namespace {

// One window of the file: 8192 records.
constexpr off_t kWindow = 64 * 1024;

// Records that are copied go out in blocks, not one write per record: a
// list of 100,000 records is copied by every addition.
class RecordSink {
public:
    explicit RecordSink(int fd) : fd_(fd) { buf_.reserve(kWindow); }

    bool Add(const unsigned char *record)
    {
        buf_.insert(buf_.end(), record, record + AUTOBLOCK_RECORD_SIZE);
        return buf_.size() < static_cast<size_t>(kWindow) || Flush();
    }

    bool Flush()
    {
        const unsigned char *p = buf_.data();
        size_t left = buf_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        buf_.clear();
        return true;
    }

private:
    int fd_;
    std::vector<unsigned char> buf_;
};

bool InArray(const uint32_t *addrs, uint32_t addr)
{
    for (; *addrs != 0; ++addrs) {
        if (*addrs == addr) return true;
    }
    return false;
}

}  // namespace

int WalkLocked(int fd, const AUTOBLOCKMMAPARG &arg, int outFd, const void *pAddr)
{
    const int type = arg.type;
    const bool copies = type == AUTOBLOCK_WALK_COPY_OTHER || type == AUTOBLOCK_WALK_COPY_NOT_IN;
    // Clearing writes through the mapping: it must reach the file.
    const bool clears = type == AUTOBLOCK_WALK_CLEAR;
    if (type < AUTOBLOCK_WALK_CALL || type > AUTOBLOCK_WALK_FIND || (copies && (outFd < 0 || pAddr == nullptr)) ||
        ((clears || type == AUTOBLOCK_WALK_FIND) && pAddr == nullptr) ||
        (type == AUTOBLOCK_WALK_CALL && arg.pfnRecord == nullptr) ||
        (clears && ((arg.prot & PROT_WRITE) == 0 || (arg.mapFlags & MAP_SHARED) == 0)) || arg.offset < 0) {
        SLIB_LOG("Bad parameters");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SLIB_LOG("Fail to stat [%s], errno=[%d/%m]", arg.szPath != nullptr ? arg.szPath : "", errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    // A torn last record (a file cut short by someone else) is not a record.
    const off_t size = st.st_size - st.st_size % AUTOBLOCK_RECORD_SIZE;
    uint32_t one = 0;
    if (pAddr != nullptr && type != AUTOBLOCK_WALK_CALL && type != AUTOBLOCK_WALK_COPY_NOT_IN) {
        std::memcpy(&one, pAddr, sizeof one);
    }
    const auto *many = static_cast<const uint32_t *>(pAddr);
    const int64_t now = arg.now;
    const int64_t expire = arg.expire > 0 ? static_cast<int64_t>(arg.expire) : 0;

    RecordSink sink(outFd);
    for (off_t start = 0; start < size; start += kWindow) {
        const off_t end = start + kWindow < size ? start + kWindow : size;
        if (end <= arg.offset) continue;
        const auto length = static_cast<size_t>(end - start);
        owner::UniqueMapping map(::mmap(nullptr, length, arg.prot, arg.mapFlags, fd, start), length);
        if (!map) {
            SLIB_LOG("mmap() failed!! errno=[%d/%m]", errno);
            SLIB_ERR_SET(SLIB_ERR_MMAP);
            return -1;
        }
        auto *base = static_cast<unsigned char *>(map.get());
        bool changed = false;
        for (off_t at = start; at < end; at += AUTOBLOCK_RECORD_SIZE) {
            if (at < arg.offset) continue;
            unsigned char *record = base + (at - start);
            const uint32_t blocked = AutoBlockRecordTime(record);
            const uint32_t addr = AutoBlockRecordAddr(record);
            if (blocked == 0 || addr == 0) continue;
            if (expire != 0 && now >= static_cast<int64_t>(blocked) + expire) continue;
            bool hit = false;
            bool keep = false;
            switch (type) {
            case AUTOBLOCK_WALK_CALL:
                hit = arg.pfnRecord(record, pAddr) == 1;
                break;
            case AUTOBLOCK_WALK_COPY_OTHER:
                keep = addr != one;
                break;
            case AUTOBLOCK_WALK_COPY_NOT_IN:
                keep = !InArray(many, addr);
                break;
            case AUTOBLOCK_WALK_CLEAR:
                if (addr == one) {
                    std::memset(record, 0, AUTOBLOCK_RECORD_SIZE);
                    changed = true;
                }
                break;
            default:
                hit = addr == one;
                break;
            }
            if (keep && !sink.Add(record)) {
                SLIB_LOG("Fail to write the copy of [%s], errno=[%d/%m]", arg.szPath != nullptr ? arg.szPath : "",
                         errno);
                SLIB_ERR_SET(SLIB_ERR_WRITE);
                return -1;
            }
            if (hit) return 1;
        }
        // The holes made reach the disk before the lock goes.
        if (changed && ::msync(map.get(), length, MS_SYNC) != 0) {
            SLIB_LOG("msync() failed!! errno=[%d/%m]", errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
    }
    if (copies && !sink.Flush()) {
        SLIB_LOG("Fail to write the copy of [%s], errno=[%d/%m]", arg.szPath != nullptr ? arg.szPath : "", errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace slib_autoblock
