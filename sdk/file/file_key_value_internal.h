// Pieces shared by the key-value modules.
#ifndef SLIB_FILE_KEY_VALUE_INTERNAL_H
#define SLIB_FILE_KEY_VALUE_INTERNAL_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "owner/owner.h"

namespace slib_file {

// A malloc'd byte buffer that only grows; reused across the lines of a file
// so that a long file costs a handful of allocations, not one a line.
class Buffer {
public:
    Buffer() = default;
    // Neither copied nor moved: a moved-from buffer would keep its capacity.
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    // Room for n bytes; false (buffer unchanged) when memory runs out.
    bool Reserve(size_t n)
    {
        if (n <= cap_) {
            return true;
        }
        char *grown = static_cast<char *>(std::realloc(p_.get(), n));
        if (grown == nullptr) {
            return false;
        }
        (void)p_.release();  // realloc has moved or freed it
        p_.reset(grown);
        cap_ = n;
        return true;
    }
    // Copies n bytes and a terminating zero.
    bool Assign(const char *src, size_t n)
    {
        if (!Reserve(n + 1)) {
            return false;
        }
        std::memcpy(p_.get(), src, n);
        p_.get()[n] = '\0';
        return true;
    }
    char *data() { return p_.get(); }

private:
    owner::UniqueMalloc<char> p_;
    size_t cap_ = 0;
};

// SLIBFileLineKeyMatch that also says where the line's value starts.
// szLine is changed as SLIBFileLineKeyMatch changes it. Returns 1 when the
// line's key is szKey, 0 when not, -1 when memory ran out (0x0200). On 1,
// *pszValue points just after the "=" that ends the key, or is null when
// the line has no "=" after its key.
int LineKeyMatchAt(char *szLine, const char *szKey, char **pszValue);

// Cheap test before the real match: a line whose key is szKey holds szKey
// somewhere in its text (up to its first NUL, as the match sees it). Most
// lines of a file fail it, and then need neither a copy nor a trim.
inline bool MayHoldKey(const char *szLine, const char *szKey)
{
    return std::strstr(szLine, szKey) != nullptr;
}

// A matching line "gives no value" when nothing, or only the newline,
// follows the "=" (a line without "=" has no value either).
inline bool HasValue(const char *szValue)
{
    return szValue != nullptr && szValue[0] != '\0' && !(szValue[0] == '\n' && szValue[1] == '\0');
}

// The writers escape nothing, so a line break in a key or value would end
// the line early and the rest would be read back as a line of its own
// (another key). Such arguments are refused.
inline bool HasLineBreak(const char *sz)
{
    return std::strchr(sz, '\n') != nullptr;
}

// Bytes of a line up to its first NUL, without the line end ("\n" or "\r\n").
// The line need not be zero-terminated.
inline size_t LineTextLength(std::string_view line)
{
    const void *nul = std::memchr(line.data(), '\0', line.size());
    size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - line.data()) : line.size();
    if (n > 0 && line[n - 1] == '\n') {
        --n;
    }
    if (n > 0 && line[n - 1] == '\r') {
        --n;
    }
    return n;
}

}  // namespace slib_file

#endif
