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

#include "autoblock_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace slib_autoblock {

namespace {

// One window of the file: 131,072 records, so that most lists take one
// mapping. Unmapping a window costs a TLB flush on every CPU the process
// has run on, which with windows of 64 KiB was a third of an addition to a
// list of 100,000 records; the windows still bound the address space a
// list of any size takes.
constexpr off_t kWindow = 1024 * 1024;

// Records that are copied go out as runs of neighbours, straight from the
// mapping: a list of 100,000 records is copied by every addition, and it
// mostly keeps all but one of them.
class RunWriter {
public:
    explicit RunWriter(int fd) : fd_(fd) {}

    // The record at p is kept: it joins the run when it follows it.
    bool Keep(const unsigned char *p)
    {
        if (start_ != nullptr && p == end_) {
            end_ += AUTOBLOCK_RECORD_SIZE;
            return true;
        }
        if (!Flush()) return false;
        start_ = p;
        end_ = p + AUTOBLOCK_RECORD_SIZE;
        return true;
    }

    // Writes the run; before its mapping goes away, and at the end.
    bool Flush()
    {
        const unsigned char *p = start_;
        size_t left = start_ != nullptr ? static_cast<size_t>(end_ - start_) : 0;
        start_ = end_ = nullptr;
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    const unsigned char *start_ = nullptr;
    const unsigned char *end_ = nullptr;
};

bool InArray(const uint32_t *addrs, uint32_t addr)
{
    for (; *addrs != 0; ++addrs) {
        if (*addrs == addr) return true;
    }
    return false;
}

struct Walk {
    const AUTOBLOCKMMAPARG &arg;
    const void *pAddr;
    uint32_t one;          // the address of types 1, 3, 4
    int64_t expire;        // 0: none
    RunWriter &sink;
    bool changed = false;  // type 3 made a hole
};

enum class Step { kGoOn, kHit, kWriteFailed };

// One window's records from first to last, for one type: the type is a
// constant of the loop, which a list of 100,000 records makes worth it.
template <int kType>
Step WalkWindow(Walk &w, unsigned char *first, unsigned char *last)
{
    for (unsigned char *record = first; record < last; record += AUTOBLOCK_RECORD_SIZE) {
        const uint32_t blocked = AutoBlockRecordTime(record);
        const uint32_t addr = AutoBlockRecordAddr(record);
        if (blocked == 0 || addr == 0) continue;
        if (w.expire != 0 && static_cast<int64_t>(w.arg.now) >= static_cast<int64_t>(blocked) + w.expire) continue;
        if constexpr (kType == AUTOBLOCK_WALK_CALL) {
            if (w.arg.pfnRecord(record, w.pAddr) == 1) return Step::kHit;
        } else if constexpr (kType == AUTOBLOCK_WALK_COPY_OTHER) {
            if (addr != w.one && !w.sink.Keep(record)) return Step::kWriteFailed;
        } else if constexpr (kType == AUTOBLOCK_WALK_COPY_NOT_IN) {
            if (!InArray(static_cast<const uint32_t *>(w.pAddr), addr) && !w.sink.Keep(record)) {
                return Step::kWriteFailed;
            }
        } else if constexpr (kType == AUTOBLOCK_WALK_CLEAR) {
            if (addr == w.one) {
                std::memset(record, 0, AUTOBLOCK_RECORD_SIZE);
                w.changed = true;
            }
        } else {
            if (addr == w.one) return Step::kHit;
        }
    }
    return Step::kGoOn;
}

Step WalkWindow(int type, Walk &w, unsigned char *first, unsigned char *last)
{
    switch (type) {
    case AUTOBLOCK_WALK_CALL:
        return WalkWindow<AUTOBLOCK_WALK_CALL>(w, first, last);
    case AUTOBLOCK_WALK_COPY_OTHER:
        return WalkWindow<AUTOBLOCK_WALK_COPY_OTHER>(w, first, last);
    case AUTOBLOCK_WALK_COPY_NOT_IN:
        return WalkWindow<AUTOBLOCK_WALK_COPY_NOT_IN>(w, first, last);
    case AUTOBLOCK_WALK_CLEAR:
        return WalkWindow<AUTOBLOCK_WALK_CLEAR>(w, first, last);
    default:
        return WalkWindow<AUTOBLOCK_WALK_FIND>(w, first, last);
    }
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
    RunWriter sink(outFd);
    Walk walk{arg, pAddr, one, arg.expire > 0 ? static_cast<int64_t>(arg.expire) : 0, sink};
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
        unsigned char *first = base + (arg.offset > start ? arg.offset - start : 0);
        // An offset inside a record starts at the next whole one.
        first += (first - base) % AUTOBLOCK_RECORD_SIZE != 0
                     ? AUTOBLOCK_RECORD_SIZE - (first - base) % AUTOBLOCK_RECORD_SIZE
                     : 0;
        walk.changed = false;
        const Step step = first < base + length ? WalkWindow(type, walk, first, base + length) : Step::kGoOn;
        if (step == Step::kHit) return 1;
        if (step == Step::kWriteFailed || (copies && !sink.Flush())) {
            SLIB_LOG("Fail to write the copy of [%s], errno=[%d/%m]", arg.szPath != nullptr ? arg.szPath : "",
                     errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
        // The holes made reach the disk before the lock goes.
        if (walk.changed && ::msync(map.get(), length, MS_SYNC) != 0) {
            SLIB_LOG("msync() failed!! errno=[%d/%m]", errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
    }
    return 0;
}

}  // namespace slib_autoblock
