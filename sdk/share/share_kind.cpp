// The kinds of share the enumeration tells apart by name: the folders of
// USB and SATA disks, and all others.
#include <strings.h>

#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

namespace {

constexpr char kUsbPrefix[] = "usbshare";

bool DigitsOnly(const char *text)
{
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

}  // namespace

int ShareKindOf(const char *szName)
{
    const size_t cchPrefix = sizeof kUsbPrefix - 1;
    if ((strncasecmp(szName, kUsbPrefix, cchPrefix) == 0 && DigitsOnly(szName + cchPrefix)) ||
        std::strcmp(szName, "usbbackup") == 0) {
        return VEMO_SHARE_KIND_USB;
    }
    if (std::strcmp(szName, "satashare") == 0 || std::strcmp(szName, "satabackup") == 0) {
        return VEMO_SHARE_KIND_SATA;
    }
    return VEMO_SHARE_KIND_NORMAL;
}

}  // namespace slib::share
