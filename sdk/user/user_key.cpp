// Keys of the stores and the small readings of stored lines.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cache_set.h"
#include "slib/unicode.h"
#include "slib_module.h"
#include "user_internal.h"

namespace slib::user {

bool UpperKey(const char *name, int cbBuf, std::string *key)
{
    std::string buf(static_cast<size_t>(cbBuf), '\0');
    const int cch = SLIBUnicodeUTF8StrUpper(name, buf.data(), cbBuf);
    if (cch < 0 || cch >= cbBuf) {
        if (cch >= cbBuf) SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return false;
    }
    buf.resize(static_cast<size_t>(cch));
    *key = std::move(buf);
    return true;
}

std::string UidKey(long uid)
{
    return slib::cache::IndexIdKey(uid);
}

bool ParseId(const char *text, int *id)
{
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (value == 0 && text[0] != '0') {
        return false;
    }
    // A number beyond an int would be some other id once stored.
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *id = static_cast<int>(value);
    return true;
}

std::string NameOfLine(const char *line)
{
    const char *colon = std::strchr(line, ':');
    return colon == nullptr ? std::string(line) : std::string(line, static_cast<size_t>(colon - line));
}

}  // namespace slib::user
