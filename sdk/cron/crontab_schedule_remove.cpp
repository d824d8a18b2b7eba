// Removes a job's line from the system crontab.
#include "slib/cron.h"
#include "slib_module.h"

extern "C" int VEMOScheduleRemove(const char *szCommand)
{
    if (szCommand == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (VEMOUpdateCrontab(szCommand, nullptr) < 0) {
        SLIB_LOG("fail to remove schedule to /etc/crontab");
        return -1;
    }
    return 0;
}
