// The key a share is stored under: its name upper-cased, so that names
// are case-insensitive.
#include "share_internal.h"
#include "slib/unicode.h"
#include "slib_module.h"

namespace slib::share {

bool ShareKey(const char *name, std::string *key)
{
    if (name == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return false;
    }
    std::string buf(static_cast<size_t>(kKeyBuf), '\0');
    const int cch = SLIBUnicodeUTF8StrUpper(name, buf.data(), kKeyBuf);
    if (cch < 0 || cch >= kKeyBuf) {
        if (cch >= kKeyBuf) SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return false;
    }
    buf.resize(static_cast<size_t>(cch));
    *key = std::move(buf);
    return true;
}

}  // namespace slib::share
