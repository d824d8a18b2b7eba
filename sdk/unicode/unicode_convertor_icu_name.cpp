// The ICU converter behind an appliance converter name.
#include "slib_module.h"
#include "unicode_internal.h"

extern "C" const char *SLIBUnicodeConvertorIcuName(int index)
{
    if (index < 0 || index >= SLIB_CODEPAGE_COUNT) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return slib::unicode::kConvertors[index].icuName;
}
