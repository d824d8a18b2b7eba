// Reads the auto-block rules from the system settings.
#include <cstdlib>
#include <cstring>

#include "autoblock_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

// kKeys[0] to kKeys[3] are read back by position below, and the list also serves as the filter for
// SLIBFileGetKeys.
constexpr const char *kKeys[] = {"autoblock_attempts", "autoblock_attempt_min", "autoblock_expriedday",
                                 "autoblock_notify"};

// Gives the base-10 number at the start of the text, so "5min" gives 5, and 0 for a missing key or
// text with no leading digits.
int Decimal(const char *value)
{
    return value != nullptr ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
}

}  // namespace

extern "C" int VEMOAutoBlockConfGet(VEMOAUTOBLOCKCONF *pConf)
{
    if (pConf == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_autoblock::UniqueList keys(PslSLIBSzListAlloc(512));
    slib_autoblock::UniqueHash values(SLIBSzHashAlloc(512));
    if (!keys || !values) {
        SLIB_LOG("Out of memory!!");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (const char *key : kKeys) {
        // SLIBSzListPush takes the list by address and can replace it, so ownership is handed over
        // for the call and taken back, even when the push fails.
        PSLIBSZLIST list = keys.release();
        const int rc = SLIBSzListPush(&list, key);
        keys.reset(list);
        if (rc < 0) return -1;
    }
    if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_SHARED, 5) != 0) {
        SLIB_LOG("ErrSLIBFileLock() failed!! file=[%s], vemoerr=[0x%04X]", SZF_VEMOINFO_CONF, SLIBErrGet());
        return -1;
    }
    PSLIBSZHASH hash = values.release();
    const int rc = SLIBFileGetKeys(SZF_VEMOINFO_CONF, keys.get(), &hash, "=");
    values.reset(hash);
    // This early return must drop the lock too, or it would stay held after the call.
    if (rc < 0) {
        SLIB_LOG("SLIBFileGetKeys() failed!! szFile=[%s], vemoerr=[0x%04X]", SZF_VEMOINFO_CONF, SLIBErrGet());
        SLIBFileUnlock(SLIB_LOCK_VEMOINFO);
        return -1;
    }
    SLIBFileUnlock(SLIB_LOCK_VEMOINFO);
    pConf->attempts = Decimal(SzSLIBSzHashGetValue(values.get(), kKeys[0]));
    pConf->minutes = Decimal(SzSLIBSzHashGetValue(values.get(), kKeys[1]));
    pConf->expireDays = Decimal(SzSLIBSzHashGetValue(values.get(), kKeys[2]));
    const char *notify = SzSLIBSzHashGetValue(values.get(), kKeys[3]);
    // Only the exact text "yes" turns notify on; a missing key or any other value gives 0.
    pConf->notify = notify != nullptr && std::strcmp(notify, "yes") == 0 ? 1 : 0;
    return 0;
}
