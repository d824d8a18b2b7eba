// Whether the system volume of this model is a RAID array.
#include <strings.h>

#include "updater.h"

int conf_support_raid(void)
{
    static const char *const argv[] = {"/bin/get_key_value", "/etc.defaults/vemoinfo.conf", "supportraid", nullptr};
    char line[8] = {};
    if (UPDTReadCommandLine(argv, line, sizeof line) < 0) {
        UPDT_LOG_FUNC_LINE("Failed to popen cmd = '%s', errno=%m",
                           "/bin/get_key_value /etc.defaults/vemoinfo.conf supportraid");
        return 0;
    }
    return strncasecmp(line, "yes", 3) == 0 ? 1 : 0;
}
