// Runs the crontab operations as a program of its own inside a virtual
// appliance, so that the preloaded library logs its fsyncs and so that it
// can stand where a daemon's pid file points.
//
//   cron_probe set WEEKDAYS FIRST STEP LAST MINUTE COMMAND
//   cron_probe remove COMMAND
//   cron_probe update COMMAND [LINE]
//
// Prints "rc=R" and, on failure, " err=0xCCCC".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "slib/cron.h"
#include "slib/err.h"

int main(int argc, char **argv)
{
    int rc = 0;
    if (argc == 8 && std::strcmp(argv[1], "set") == 0) {
        VEMOSCHEDULE s{};
        s.weekdays = std::atoi(argv[2]);
        s.firstHour = std::atoi(argv[3]);
        s.hourStep = std::atoi(argv[4]);
        s.lastHour = std::atoi(argv[5]);
        s.minute = std::atoi(argv[6]);
        std::snprintf(s.szCommand, sizeof s.szCommand, "%s", argv[7]);
        rc = VEMOScheduleSet(&s);
    } else if (argc == 3 && std::strcmp(argv[1], "remove") == 0) {
        rc = VEMOScheduleRemove(argv[2]);
    } else if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "update") == 0) {
        rc = VEMOUpdateCrontab(argv[2], argc == 4 ? argv[3] : nullptr);
    } else {
        std::fprintf(stderr, "usage: cron_probe set|remove|update ...\n");
        return 2;
    }
    if (rc < 0) {
        std::printf("rc=%d err=0x%04X\n", rc, SLIBErrGet());
    } else {
        std::printf("rc=%d\n", rc);
    }
    return 0;
}
