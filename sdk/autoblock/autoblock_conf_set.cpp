// Writes the auto-block rules that changed and tells the FTP server.
#include <cstdio>

#include "autoblock_internal.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

bool SetNumber(PSLIBSZHASH *hash, const char *key, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return SLIBSzHashSetValue(hash, key, text) >= 0;
}

}  // namespace

extern "C" int VEMOAutoBlockConfSet(const VEMOAUTOBLOCKCONF *pConf)
{
    if (pConf == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_autoblock::UniqueHash changed(SLIBSzHashAlloc(512));
    if (!changed) {
        SLIB_LOG("Out of memory!!");
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The stored rules are read under the lock the write takes, so that two
    // setters never both compare against the same old rules.
    if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        SLIB_LOG("ErrSLIBFileLock() failed!! file=[%s], vemoerr=[0x%04X]", SZF_VEMOINFO_CONF, SLIBErrGet());
        return -1;
    }
    int result = 0;
    VEMOAUTOBLOCKCONF old{};
    if (VEMOAutoBlockConfGet(&old) != 0) {
        SLIB_LOG("Fail to get original auto block configuration from /etc/vemoinfo.conf, vemoerr=[0x%04X]",
                 SLIBErrGet());
        result = -1;
    }
    PSLIBSZHASH hash = changed.release();
    if (result == 0 && ((old.attempts != pConf->attempts && !SetNumber(&hash, "autoblock_attempts", pConf->attempts)) ||
                        (old.minutes != pConf->minutes &&
                         !SetNumber(&hash, "autoblock_attempt_min", pConf->minutes)) ||
                        (old.expireDays != pConf->expireDays &&
                         !SetNumber(&hash, "autoblock_expriedday", pConf->expireDays)) ||
                        ((old.notify != 0) != (pConf->notify != 0) &&
                         SLIBSzHashSetValue(&hash, "autoblock_notify", pConf->notify != 0 ? "yes" : "no") < 0))) {
        result = -1;
    }
    changed.reset(hash);
    // Nothing differs: the file and the FTP server are left alone.
    if (result == 0 && changed->nItem > 0) {
        const int rc = SLIBFileSetKeys(SZF_VEMOINFO_CONF, changed.get(), nullptr, "%s=\"%s\"\n");
        if (rc < 0) {
            SLIB_LOG("SLIBFileSetKeys() failed!! szFile=[%s], vemoerr=[0x%04X]", SZF_VEMOINFO_CONF, SLIBErrGet());
            result = -1;
        } else {
            VEMOAutoBlockServicesHup();
        }
    }
    SLIBFileUnlock(SLIB_LOCK_VEMOINFO);
    return result;
}
