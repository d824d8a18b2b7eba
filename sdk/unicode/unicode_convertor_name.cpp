// The appliance's name of a converter, as the file-sharing settings write it.
#include "slib_module.h"
#include "unicode_internal.h"

extern "C" const char *SLIBUnicodeConvertorName(int index)
{
    if (index < 0 || index >= SLIB_CODEPAGE_COUNT) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return slib::unicode::kConvertors[index].name;
}
