// One collator per process: every sorted string list and account lookup
// compares through it, and opening one costs far more than a comparison.
#include "slib_module.h"
#include "unicode_internal.h"

extern "C" UCollator *SLIBUnicodeOpenCollator(void)
{
    // Kept reachable until the process ends; never closed on purpose.
    static UCollator *collator = nullptr;
    if (collator != nullptr) {
        return collator;
    }
    const char *locale = nullptr;
    if (SLIBUnicodeGetLocale(&locale) < 0) {
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *opened = ucol_open(locale, &status);
    if (U_FAILURE(status) || opened == nullptr) {
        if (opened != nullptr) {
            ucol_close(opened);
        }
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        SLIB_LOG("ucol_open(%s) failed: %s", locale, u_errorName(status));
        return nullptr;
    }
    collator = opened;
    return collator;
}
