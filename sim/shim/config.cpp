/*
 * Parses one appliance's settings file without allocating. Load reads the file into the fixed
 * text_ buffer and splits it in place, writing NUL terminators so that each entry's key and value
 * point into text_. Get and Match scan the entries from last to first, so a later line overrides
 * an earlier one. Integer and Outcome apply ParseInteger and ParseOutcome to what Get returns.
 * Call Load before any lookup; a failed Load leaves count_ at zero, so every key reads as absent.
 */
#include "config.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vemosim {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Cuts blanks off both ends of [begin, end) in place; returns the new begin.
char *Trim(char *begin, char *end)
{
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
    *end = '\0';
    return begin;
}

}  // namespace

bool Config::Load(const char *path)
{
    // Reset first, so a failed open leaves no entries from an earlier load.
    loaded_ = false;
    count_ = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t size = 0;
    for (;;) {
        // One byte is kept for the terminator written below; a file longer than kMaxText - 1 bytes
        // is cut there and the rest ignored.
        const ssize_t n = ::read(fd, text_ + size, kMaxText - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
        if (size == kMaxText - 1) break;
    }
    ::close(fd);
    text_[size] = '\0';

    char *line = text_;
    // Lines beyond kMaxEntries entries are dropped.
    while (line < text_ + size && count_ < kMaxEntries) {
        char *end = static_cast<char *>(std::memchr(line, '\n', static_cast<size_t>(text_ + size - line)));
        if (end == nullptr) end = text_ + size;
        char *next = end + 1;
        char *eq = static_cast<char *>(std::memchr(line, '=', static_cast<size_t>(end - line)));
        char *first = line;
        while (first < end && IsBlank(*first)) ++first;
        // first < eq requires a non-blank character before '='; "#a=b" is skipped, while "a=b#c"
        // keeps "b#c" as its value.
        if (eq != nullptr && first < eq && *first != '#') {
            char *key = Trim(first, eq);
            // Trim's terminator overwrites the line's '\n', or lands on the NUL already written at
            // text_[size].
            char *value = Trim(eq + 1, end);
            if (*key != '\0') entries_[count_++] = Entry{key, value};
        }
        line = next;
    }
    loaded_ = true;
    return true;
}

const char *Config::Get(const char *key) const
{
    // The last line of a key wins, so a test may append an override.
    for (size_t i = count_; i-- > 0;) {
        if (std::strcmp(entries_[i].key, key) == 0) return entries_[i].value;
    }
    return nullptr;
}

const char *Config::Match(const char *prefix, const char *subject) const
{
    const size_t n = std::strlen(prefix);
    for (size_t i = count_; i-- > 0;) {
        // With prefix "open." the key "open./dev/mtd*" matches "/dev/mtd3" but not "/dev/mtd/3",
        // because FNM_PATHNAME stops '*' at '/'.
        if (std::strncmp(entries_[i].key, prefix, n) == 0 && ::fnmatch(entries_[i].key + n, subject, FNM_PATHNAME) == 0) {
            return entries_[i].value;
        }
    }
    return nullptr;
}

bool Config::Integer(const char *key, long long *out) const
{
    const char *value = Get(key);
    return value != nullptr && ParseInteger(value, out);
}

int Config::Outcome(const char *key, int fallback) const
{
    const char *value = Get(key);
    if (value == nullptr) return fallback;
    int err = 0;
    // "errno:5" gives 5; "errno:0" or "bogus" give EINVAL.
    return ParseOutcome(value, &err) ? err : EINVAL;
}

bool ParseInteger(const char *text, long long *out)
{
    // A leading blank is refused because strtoll would skip it; the checks below refuse trailing
    // text and overflow (errno set).
    if (text == nullptr || *text == '\0' || IsBlank(*text)) return false;
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

bool ParseOutcome(const char *text, int *errnoValue)
{
    if (text == nullptr) return false;
    if (std::strcmp(text, "ok") == 0) {
        *errnoValue = 0;
        return true;
    }
    if (std::strcmp(text, "enosys") == 0) {
        *errnoValue = ENOSYS;
        return true;
    }
    long long n = 0;
    if (std::strncmp(text, "errno:", 6) == 0 && ParseInteger(text + 6, &n) && n >= 1 && n <= 4095) {
        *errnoValue = static_cast<int>(n);
        return true;
    }
    return false;
}

}  // namespace vemosim
