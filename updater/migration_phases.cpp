// The configuration migration around the flash write. Steps that convert
// accounts, services and package data join these phases with their modules;
// the ones here need nothing beyond the settings files.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flash.h"
#include "migration.h"
#include "slib/file.h"
#include "updater.h"

namespace {

#define CONFIG_LOG(fmt, ...) \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, UPDT_SRC, __LINE__, "UPDTUpdateConfig" __VA_OPT__(, ) __VA_ARGS__)

// Removes a file the new firmware no longer uses; a missing file is fine.
// Returns the errno of a failure, 0 otherwise.
int RemoveObsolete(const char *path)
{
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    return errno;
}

bool RemoveUpdated(const char *path)
{
    const int err = RemoveObsolete(path);
    if (err == 0) return true;
    CONFIG_LOG("Failed to update [%s], errno=(%d)[%s]", path, err, strerror(err));
    return false;
}

}  // namespace

int UPDTPreFlashMigration(void)
{
    if (gblRecoverFISDir && RecoverFISDirTable_R55XPlus_V284() != 0) return UPDT_ERR_WRITE;
    return 0;
}

void UPDTPostFlashMigration(void) {}

int UPDTUpdateConfig(void)
{
    bool ok = true;
    if (gblRemoveRcAtalk) ok = RemoveUpdated("/usr/vemo/etc/rc.atalk") && ok;
    if (gblRemovePapdConf) ok = RemoveUpdated("/usr/vemo/etc/papd.conf") && ok;
    if (gblRemoveProfile) {
        if (const int err = RemoveObsolete("/etc/profile")) {
            CONFIG_LOG("Failed to remove /etc/profile, errno=(%d)[%s]", err, strerror(err));
            ok = false;
        }
    }
    if (gblRemoveJumboFrameScript) {
        if (const int err = RemoveObsolete("/usr/vemo/etc/rc.d/S78JumboFrame.sh")) {
            CONFIG_LOG("Failed to remove /usr/vemo/etc/rc.d, errno=(%d)[%s]", err, strerror(err));
            ok = false;
        }
    }
    ok = RemoveUpdated("/usr/vemo/etc/manutil.conf") && ok;
    if (const int err = RemoveObsolete("/usr/vemo/etc/php.ini")) {
        CONFIG_LOG("Failed to remove /usr/vemo/etc/php.ini, errno=(%d)[%s]", err, strerror(err));
    }
    return ok ? 0 : -1;
}
