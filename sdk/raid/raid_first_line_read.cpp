// The first line of a small text file: the md driver's per-member sysfs
// attributes ("state", "slot") are one line each.
#include <cstdio>
#include <cstring>

#include "owner/owner.h"
#include "raid_internal.h"
#include "slib_module.h"

namespace slib::raid {

int FirstLineRead(const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf <= 0) {
        RAID_LOG("parameter error");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const owner::UniqueFile file(std::fopen(szPath, "re"));
    if (!file) {
        RAID_LOG("Failed to fopen %s, errno=%m", szPath);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    if (std::fgets(szBuf, cbBuf, file.get()) == nullptr) {
        RAID_LOG("Failed to fgets %s, errno=%m", szPath);
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    szBuf[std::strcspn(szBuf, "\n")] = '\0';
    return 0;
}

}  // namespace slib::raid
