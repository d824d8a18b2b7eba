// The backup server password as the rsync secrets keep it: the traditional
// DES crypt of the password with the fixed salt "qelt" (DES takes its first
// two characters), 13 characters.
#include <crypt.h>

#include <cstring>
#include <memory>

#include "slib/backup.h"
#include "slib_module.h"

namespace {

constexpr char kSalt[] = "qelt";

}  // namespace

extern "C" int VEMONetBkpCryptPass(const char *szPassword, char *szBuf, int cbBuf)
{
    if (szPassword == nullptr || szBuf == nullptr || cbBuf <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    // crypt_r's state is large: on the heap, not the caller's stack.
    const auto data = std::make_unique<crypt_data>();
    const char *szHash = crypt_r(szPassword, kSalt, data.get());
    // libxcrypt marks a failure with a result that begins with "*".
    if (szHash == nullptr || szHash[0] == '*') {
        syslog(LOG_ERR, "%s(%d): crypt() failed!!", __func__, __LINE__);
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return -1;
    }
    const size_t cch = std::strlen(szHash);
    if (cch >= static_cast<size_t>(cbBuf)) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(szBuf, szHash, cch);
    return static_cast<int>(cch);
}
