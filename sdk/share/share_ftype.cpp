// The access type of a share and its two smb.conf keys, "guest ok" and
// "writeable", both ways.
#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

namespace {

// Null-tolerant exact match: a null value never matches, and the comparison is case-sensitive, so
// "Yes" is not "yes".
bool Is(const char *value, const char *expected)
{
    return value != nullptr && std::strcmp(value, expected) == 0;
}

// Every value of either key fits with its NUL.
constexpr int kValueBuf = 4;

}  // namespace

// Only three pairs are accepted. For example, "no" with "yes", or either value null, gives -1 with
// SLIB_ERR_CONVERT.
int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable)
{
    if (Is(szGuestOk, "yes") && Is(szWriteable, "yes")) return VEMO_SHARE_GUEST_WRITE;
    if (Is(szGuestOk, "yes") && Is(szWriteable, "no")) return VEMO_SHARE_GUEST_READ;
    if (Is(szGuestOk, "no") && Is(szWriteable, "no")) return VEMO_SHARE_NO_GUEST;
    SLIB_ERR_SET(SLIB_ERR_CONVERT);
    return -1;
}

int ShareFTypeSetToConf(int fType, char *szGuestOk, int cbGuestOk, char *szWriteable, int cbWriteable)
{
    // kValueBuf is 4 because "yes" plus its NUL takes 4 bytes, so the strcpy calls below fit.
    if (fType <= 0 || szGuestOk == nullptr || szWriteable == nullptr || cbGuestOk < kValueBuf ||
        cbWriteable < kValueBuf) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *guestOk;
    const char *writeable;
    // The order decides mixed bit sets: VEMO_SHARE_NO_GUEST wins over GUEST_WRITE, which wins over
    // GUEST_READ.
    if ((fType & VEMO_SHARE_NO_GUEST) != 0) {
        guestOk = "no";
        writeable = "no";
    } else if ((fType & VEMO_SHARE_GUEST_WRITE) != 0) {
        guestOk = "yes";
        writeable = "yes";
    } else if ((fType & VEMO_SHARE_GUEST_READ) != 0) {
        guestOk = "yes";
        writeable = "no";
    } else {
        SLIB_ERR_SET(SLIB_ERR_SHARE_TYPE);
        return -1;
    }
    std::strcpy(szGuestOk, guestOk);
    std::strcpy(szWriteable, writeable);
    return 0;
}

}  // namespace slib::share
