// Block-wise copy of a settings file around the lines of one key; see
// file_key_line_finder.h.
#include "file_key_line_finder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slib_file {

namespace {

// Reads take the whole file at once, up to this much; a line longer than
// the buffer grows it.
constexpr size_t kMinBlockSize = 64 * 1024;
constexpr size_t kMaxBlockSize = 1024 * 1024;

constexpr size_t kLanes = 16;
constexpr size_t kGroups = 4;  // tested together: one branch per kGroups * kLanes bytes
using Lanes = unsigned char __attribute__((vector_size(kLanes)));
using LaneWords = unsigned long long __attribute__((vector_size(kLanes)));

Lanes Broadcast(char c)
{
    Lanes v;
    for (size_t i = 0; i < kLanes; ++i) {
        v[i] = static_cast<unsigned char>(c);
    }
    return v;
}

bool AnyLane(Lanes v)
{
    const LaneWords words = reinterpret_cast<LaneWords>(v);
    return (words[0] | words[1]) != 0;
}

// memmem, for text in which the key's letters are everywhere (every line
// of a settings file starts with a key much like it): positions are tested
// kLanes at a time on the key's first and last byte together, and the rest
// of the key is compared only where both fit. Plain vector code, so any
// target's compiler makes what it can of it.
const char *FindKeyText(const char *hay, size_t n, std::string_view key)
{
    const size_t m = key.size();
    size_t i = 0;
    if (m >= 2) {
        const Lanes first = Broadcast(key.front());
        const Lanes last = Broadcast(key.back());
        for (; i + m - 1 + kGroups * kLanes <= n; i += kGroups * kLanes) {
            Lanes fits[kGroups];
            Lanes any = {};
#pragma GCC unroll 4
            for (size_t g = 0; g < kGroups; ++g) {
                Lanes a;
                Lanes b;
                std::memcpy(&a, hay + i + g * kLanes, kLanes);
                std::memcpy(&b, hay + i + g * kLanes + m - 1, kLanes);
                fits[g] = reinterpret_cast<Lanes>((a == first) & (b == last));
                any |= fits[g];
            }
            if (!AnyLane(any)) {
                continue;
            }
            for (size_t g = 0; g < kGroups; ++g) {
                if (!AnyLane(fits[g])) {
                    continue;
                }
                for (size_t j = 0; j < kLanes; ++j) {
                    // Numbered keys share their ends: the middle byte first.
                    const char *at = hay + i + g * kLanes + j;
                    if (fits[g][j] != 0 && at[m / 2] == key[m / 2] &&
                        std::memcmp(at + 1, key.data() + 1, m - 2) == 0) {
                        return at;
                    }
                }
            }
        }
    }
    return static_cast<const char *>(memmem(hay + i, n - i, key.data(), m));
}

}  // namespace

KeyLineFinder::KeyLineFinder(SafeRewrite &rw, const char *szKey)
    : rw_(rw), fd_(fileno(rw.in())), key_(szKey)
{
    // One read for the file and one to see its end, when it is not large.
    const unsigned long long size = static_cast<unsigned long long>(rw.SourceSize()) + 1;
    firstBlock_ = size < kMinBlockSize ? kMinBlockSize : size > kMaxBlockSize ? kMaxBlockSize : size;
}

bool KeyLineFinder::Next()
{
    for (;;) {
        // Whole lines only: the end of the file, or up to the last newline read.
        size_t limit = end_;
        if (!eof_ && end_ > begin_) {
            const void *nl = memrchr(buf_.data() + begin_, '\n', end_ - begin_);
            limit = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - buf_.data()) + 1 : begin_;
        }
        if (limit > begin_) {
            char *const base = buf_.data();
            const char *hit = FindKeyText(base + begin_, limit - begin_, key_);
            if (hit != nullptr) {
                const size_t at = static_cast<size_t>(hit - base);
                const void *nlBefore = memrchr(base + begin_, '\n', at - begin_);
                const size_t start =
                    nlBefore != nullptr ? static_cast<size_t>(static_cast<const char *>(nlBefore) - base) + 1 : begin_;
                const void *nlAfter = std::memchr(base + at, '\n', limit - at);
                const size_t stop =
                    nlAfter != nullptr ? static_cast<size_t>(static_cast<const char *>(nlAfter) - base) + 1 : limit;
                if (!Copy(begin_, start)) {
                    return false;
                }
                line_ = std::string_view(base + start, stop - start);
                begin_ = stop;
                return true;
            }
            if (!Copy(begin_, limit)) {
                return false;
            }
            begin_ = limit;
        }
        if (eof_ || !Fill()) {
            line_ = {};
            return false;
        }
    }
}

bool KeyLineFinder::Copy(size_t from, size_t to)
{
    if (to > from && rw_.Write(buf_.data() + from, to - from) < 0) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

// Keeps the unfinished line, reads after it. false on a read error or when
// memory runs out (both a failed read for the caller).
bool KeyLineFinder::Fill()
{
    const size_t kept = end_ - begin_;
    if (kept > 0 && begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, kept);
    }
    begin_ = 0;
    end_ = kept;
    if (end_ == cap_) {
        const size_t grown = cap_ == 0 ? firstBlock_ : cap_ * 2;
        if (!buf_.Reserve(grown)) {
            readFailed_ = true;
            return false;
        }
        cap_ = grown;
    }
    ssize_t n;
    do {
        n = read(fd_, buf_.data() + end_, cap_ - end_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        readFailed_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return true;
    }
    end_ += static_cast<size_t>(n);
    read_ += static_cast<unsigned long long>(n);
    lastByte_ = buf_.data()[end_ - 1];
    return true;
}

}  // namespace slib_file
