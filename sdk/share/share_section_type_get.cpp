// Which sections of smb.conf are kept as their lines rather than as shares.
#include <strings.h>

#include "share_internal.h"
#include "slib_module.h"

extern "C" int VEMOShareSectionTypeGet(const char *szName)
{
    if (szName == nullptr) return VEMO_SHARE_SECTION_SHARE;
    for (const char *reserved : {"global", "home", "printers"}) {
        if (strcasecmp(szName, reserved) == 0) return VEMO_SHARE_SECTION_RESERVED;
    }
    return VEMO_SHARE_SECTION_SHARE;
}
