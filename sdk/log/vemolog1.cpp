// Event logs: VEMOLogSet and the append of one record to a class's ring file.
//
// A ring file is a 16-byte header ("VEMO", 4 unused bytes, head, tail; all
// numbers big-endian) followed by records. The oldest record is at head, the
// next one goes to tail. A record never ends closer than 2 bytes to the size
// limit, so there is always room for the 2-byte zero that tells a reader to
// continue at offset 16 (the wrap marker). Head and tail are updated only
// after what they point at is on disk, so a reader walking from head to tail
// finds whole records even after a crash in the middle of an append.
#include <errno.h>  // program_invocation_short_name
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "slib_module.h"
#include "slib/file.h"
#include "vemolog_internal.h"

namespace slib_vemolog {

namespace {

// The configuration keeps sizes in an 11-byte field.
constexpr int kSizeField = 11;

// The ring of one open, locked log file during one append.
class Ring {
public:
    Ring(int fd, const std::string &path, std::int64_t limit) : fd_(fd), path_(path), limit_(limit) {}

    bool Append(std::span<const unsigned char> record)
    {
        if (!ReadHeader()) return false;
        std::int64_t newTail = 0;
        switch (Place(record, newTail)) {
        case Outcome::kWritten:
            break;
        case Outcome::kFailed:
            return false;
        case Outcome::kDamaged:
            // The records cannot be walked any more, so none of them can be
            // dropped in order; start the ring afresh rather than refuse
            // every event from now on.
            SLIB_LOG("%s: no record at offset %lld, started afresh", path_.c_str(),
                     static_cast<long long>(damagedAt_));
            if (!Reset()) return false;
            if (Place(record, newTail) != Outcome::kWritten) return false;
            break;
        }
        return WriteTail(newTail);
    }

private:
    enum class Outcome { kWritten, kFailed, kDamaged };

    bool Failed(const char *message)
    {
        syslog(LOG_ERR, "%s", message);
        return false;
    }

    bool ReadHeader()
    {
        unsigned char magic[4] = {};
        if (!ReadAt(fd_, 0, magic, sizeof magic) || std::memcmp(magic, VEMOLOG_MAGIC, sizeof magic) != 0) {
            unsigned char sixteen[4];
            PutU32(sixteen, kFirstRecord);
            if (!WriteAt(fd_, 0, VEMOLOG_MAGIC, 4)) return Failed("sdk/vemolog1: line 99");
            if (!WriteAt(fd_, kHeadOffset, sixteen, 4)) return Failed("sdk/vemolog1: line 104");
            if (!WriteAt(fd_, kTailOffset, sixteen, 4)) return Failed("sdk/vemolog1: line 110");
            head_ = tail_ = kFirstRecord;
        } else {
            unsigned char words[8] = {};
            if (ReadAt(fd_, kHeadOffset, words, sizeof words)) {
                head_ = GetU32(words);
                tail_ = GetU32(words + 4);
            } else if (!WriteHead(kFirstRecord) || !WriteTail(kFirstRecord)) {
                return false;
            }
        }
        struct stat st{};
        if (::fstat(fd_, &st) != 0) {
            SLIB_ERR_SET(SLIB_ERR_STAT);
            SLIB_LOG("fstat(%s) failed. errno=%d/%m", path_.c_str(), errno);
            return false;
        }
        size_ = st.st_size;
        if (head_ < kFirstRecord || tail_ < kFirstRecord || head_ > size_ || tail_ > size_) {
            SLIB_LOG("%s: head %lld or tail %lld outside the file, started afresh", path_.c_str(),
                     static_cast<long long>(head_), static_cast<long long>(tail_));
            return Reset();
        }
        return true;
    }

    bool Reset() { return WriteHead(kFirstRecord) && WriteTail(kFirstRecord); }

    bool WriteHead(std::int64_t head)
    {
        unsigned char word[4];
        PutU32(word, static_cast<std::uint32_t>(head));
        if (!WriteAt(fd_, kHeadOffset, word, sizeof word) || ::fsync(fd_) != 0) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return Failed("sdk/vemolog1: line 160");
        }
        head_ = head;
        return true;
    }

    bool WriteTail(std::int64_t tail)
    {
        unsigned char word[4];
        PutU32(word, static_cast<std::uint32_t>(tail));
        if (::fsync(fd_) != 0 || !WriteAt(fd_, kTailOffset, word, sizeof word)) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return Failed("sdk/vemolog1: line 138");
        }
        tail_ = tail;
        return true;
    }

    bool WriteBytes(std::int64_t at, std::span<const unsigned char> bytes, const char *failure)
    {
        if (!WriteAt(fd_, at, bytes.data(), bytes.size())) return Failed(failure);
        size_ = std::max<std::int64_t>(size_, at + static_cast<std::int64_t>(bytes.size()));
        return true;
    }

    bool WriteMarker(std::int64_t at, const char *failure)
    {
        static constexpr unsigned char kMarker[kMarkerSize] = {0, 0};
        return WriteBytes(at, kMarker, failure);
    }

    // Length of the record at pos, which must end by bound; 0 is the wrap
    // marker. False when what is there cannot be a record.
    bool LengthAt(std::int64_t pos, std::int64_t bound, std::int64_t &length)
    {
        unsigned char word[2] = {};
        damagedAt_ = pos;
        if (pos + kMarkerSize > size_ || !ReadAt(fd_, pos, word, sizeof word)) return false;
        length = GetU16(word);
        return length == 0 || (length >= VEMOLOG_RECORD_HEADER_SIZE && pos + length <= bound);
    }

    // Makes room for the record by dropping the oldest ones, writes it, and
    // says where the tail goes.
    Outcome Place(std::span<const unsigned char> record, std::int64_t &newTail)
    {
        const auto length = static_cast<std::int64_t>(record.size());
        if (tail_ >= head_) {
            if (limit_ - tail_ - kMarkerSize >= length) {
                if (!WriteBytes(tail_, record, "sdk/vemolog1 : line 335")) return Outcome::kFailed;
                newTail = tail_ + length;
                return Outcome::kWritten;
            }
            if (!WriteMarker(tail_, "sdk/vemolog1 : lline 349")) return Outcome::kFailed;
            const std::int64_t end = tail_;
            std::int64_t dropped = 0;
            while (dropped <= length) {
                if (head_ == end) {
                    // Every record is gone: the ring is empty and starts at 16.
                    if (!WriteHead(kFirstRecord)) return Outcome::kFailed;
                    break;
                }
                std::int64_t drop = 0;
                if (!LengthAt(head_, end, drop) || drop == 0) return Outcome::kDamaged;
                if (!WriteHead(head_ + drop)) return Outcome::kFailed;
                dropped += drop;
            }
            if (!WriteBytes(kFirstRecord, record, "sdk/vemolog1 : line 371")) return Outcome::kFailed;
            newTail = kFirstRecord + length;
            return Outcome::kWritten;
        }

        // Wrapped: the free space is the gap between tail and head.
        std::int64_t at = tail_;
        std::int64_t end = size_;  // the records from head run to the wrap marker
        while (length >= head_ - at) {
            std::int64_t drop = 0;
            if (!LengthAt(head_, end, drop)) return Outcome::kDamaged;
            if (drop != 0) {
                if (!WriteHead(head_ + drop)) return Outcome::kFailed;
                continue;
            }
            // Head reached the wrap marker: everything after the tail is free.
            if (!WriteHead(kFirstRecord)) return Outcome::kFailed;
            if (limit_ - at - kMarkerSize >= length) break;
            if (!WriteMarker(at, "sdk/vemolog1 : lline 349")) return Outcome::kFailed;
            end = at;
            at = kFirstRecord;
            std::int64_t first = 0;
            if (!LengthAt(kFirstRecord, end, first) || first == 0) {
                syslog(LOG_ERR, "sdk/vemolog1 : lline %d", 150);
                return Outcome::kDamaged;
            }
            if (!WriteHead(kFirstRecord + first)) return Outcome::kFailed;
        }
        if (!WriteBytes(at, record, "sdk/vemolog1 : lline 432")) return Outcome::kFailed;
        newTail = at + length;
        return Outcome::kWritten;
    }

    int fd_;
    const std::string &path_;
    std::int64_t limit_;
    std::int64_t head_ = kFirstRecord;
    std::int64_t tail_ = kFirstRecord;
    std::int64_t size_ = 0;
    std::int64_t damagedAt_ = 0;
};

void LockFailed(const std::string &path)
{
    SLIB_ERR_SET(SLIB_ERR_LOCK);
    SLIB_LOG("logfile %s stays locked by another writer, event dropped", path.c_str());
}

int ParseLimit(const char *text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int LogSet(int logClass, int level, std::uint32_t eventCode, const std::array<const char *, 4> &texts)
{
    if (logClass < 1 || logClass > 8) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "logclass error!");
        return -1;
    }
    const ClassInfo *info = ClassOf(logClass);
    if (info == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }

    int limit = info->defaultLimit;
    struct stat st{};
    if (::stat(SZF_VEMOLOG_CONF, &st) != 0 && errno == ENOENT) {
        if (VEMOLogSetLogConf() != 0) return -1;
        // A failed shrink leaves a larger file, which the append still
        // handles within the limit; the event is worth more.
        VEMOLogChangeSize(limit, logClass);
    } else {
        if (logClass != VEMOLOG_CLASS_SYS && logClass != VEMOLOG_CLASS_SYS2) {
            syslog(LOG_INFO, "VEMO : log file %s opened", SZF_VEMOLOG_CONF);
        }
        char size[kSizeField] = {};
        const int rc = SLIBFileGetKeyValue(SZF_VEMOLOG_CONF, info->sizeKey, size, sizeof size, 0);
        if (rc < 0) {
            SLIB_LOG("cannot read %s of %s, vemoerr=0x%04X", info->sizeKey, SZF_VEMOLOG_CONF, SLIBErrGet());
            return -1;
        }
        if (rc > 0) {
            limit = ParseLimit(size);
            VEMOLogChangeSize(limit, logClass);
        }
    }

    std::string path;
    if (!ResolveLogPath(*info, path)) return -1;

    Event event;
    event.level = static_cast<std::uint16_t>(level);
    event.time = static_cast<std::uint32_t>(std::time(nullptr));
    event.code = eventCode;
    event.program = program_invocation_short_name;
    const std::string user = UserName();
    event.user = user;
    event.texts = texts;
    const auto record = EncodeRecord(event);
    if (!record) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("event %u for %s is longer than %zu bytes, refused", eventCode, path.c_str(), kMaxRecord);
        return -1;
    }
    return AppendRecord(path, limit, *record, Retry{});
}

}  // namespace

std::optional<std::vector<unsigned char>> EncodeRecord(const Event &event)
{
    std::array<std::string_view, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const char *text = event.texts[i];
        texts[i] = text == nullptr ? std::string_view() : *text == '\0' ? std::string_view(" ") : text;
    }
    std::size_t total = VEMOLOG_RECORD_HEADER_SIZE + event.program.size() + event.user.size();
    for (const auto &text : texts) total += text.size();
    if (total > kMaxRecord) return std::nullopt;

    std::vector<unsigned char> record(total);
    unsigned char *p = record.data();
    PutU16(p + 0, static_cast<std::uint16_t>(total));
    PutU16(p + 2, event.level);
    PutU32(p + 4, event.time);
    PutU16(p + 8, static_cast<std::uint16_t>(event.program.size()));
    PutU16(p + 10, static_cast<std::uint16_t>(event.user.size()));
    PutU32(p + 12, event.code);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PutU16(p + 16 + 2 * i, static_cast<std::uint16_t>(texts[i].size()));
    }
    p += VEMOLOG_RECORD_HEADER_SIZE;
    for (std::string_view part : {event.program, event.user, texts[0], texts[1], texts[2], texts[3]}) {
        if (!part.empty()) std::memcpy(p, part.data(), part.size());
        p += part.size();
    }
    return record;
}

int AppendRecord(const std::string &path, std::int64_t limit, std::span<const unsigned char> record,
                 const Retry &retry)
{
    const auto length = static_cast<std::int64_t>(record.size());
    if (length < VEMOLOG_RECORD_HEADER_SIZE || length > static_cast<std::int64_t>(kMaxRecord) ||
        length > limit - kFirstRecord - kMarkerSize) {
        // Even an empty ring could not hold it; dropping every record would
        // not help.
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("record of %lld bytes does not fit in %s of at most %lld bytes", static_cast<long long>(length),
                 path.c_str(), static_cast<long long>(limit));
        return -1;
    }

    // A shrink replaces the file by rename while holding its lock; a writer
    // that got the lock of the replaced file opens the new one again.
    UniqueFd fd;
    for (int opened = 0;; ++opened) {
        fd = OpenRetrying(path, O_RDWR | O_CREAT, retry);
        if (!fd) {
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            syslog(LOG_ERR, "logfile %s open error while writing!", path.c_str());
            return -1;
        }
        const LockResult lock = LockRetrying(fd.get(), path, retry);
        if (lock == LockResult::kLocked) break;
        // Never write without the lock: a second writer would interleave its
        // header updates with ours and break the ring. The event is lost
        // instead, and said so.
        if (lock == LockResult::kBusy || opened + 1 >= retry.tries) {
            LockFailed(path);
            return -1;
        }
    }

    Ring ring(fd.get(), path, limit);
    if (!ring.Append(record)) return -1;
    ::flock(fd.get(), LOCK_UN);
    fd.reset();
    if (::chmod(path.c_str(), 0600) != 0) {
        SLIB_LOG("chmod(%s, 0600) failed. errno=%d/%m", path.c_str(), errno);
    }
    return 0;
}

}  // namespace slib_vemolog

extern "C" int VEMOLogSet(int logClass, int level, uint32_t eventCode, const char *szText1, const char *szText2,
                          const char *szText3, const char *szText4)
{
    try {
        return slib_vemolog::LogSet(logClass, level, eventCode, {szText1, szText2, szText3, szText4});
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        SLIB_LOG("out of memory while writing event %u of class %d", eventCode, logClass);
        return -1;
    }
}
