// Converters are opened once and kept: opening one loads its mapping table,
// and the file-sharing code converts name after name with the same one.
#include "slib_module.h"
#include "unicode_internal.h"

extern "C" UConverter *SLIBUnicodeOpenConvertor(int index)
{
    // Kept reachable until the process ends; never closed on purpose.
    static UConverter *opened[SLIB_CODEPAGE_COUNT] = {};
    if (index < 0 || index >= SLIB_CODEPAGE_COUNT) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (opened[index] != nullptr) {
        return opened[index];
    }
    const char *icuName = slib::unicode::kConvertors[index].icuName;
    // Some Windows names are ICU aliases of several tables; ICU then warns
    // and picks the Windows one, which is the one meant here.
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(icuName, &status);
    if (U_FAILURE(status) || converter == nullptr) {
        if (converter != nullptr) {
            ucnv_close(converter);
        }
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        SLIB_LOG("ucnv_open(%s) for %s failed: %s", icuName, slib::unicode::kConvertors[index].name,
                 u_errorName(status));
        return nullptr;
    }
    opened[index] = converter;
    return converter;
}
