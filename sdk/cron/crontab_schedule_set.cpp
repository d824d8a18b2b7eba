// Writes a job's schedule as its line of the system crontab.
#include <cstring>
#include <string>

#include "crontab_internal.h"
#include "slib/cron.h"
#include "slib_module.h"

namespace {

// These are the ranges VEMOScheduleGet accepts when it reads the line back; the command must also
// leave room for a terminating zero in szCommand, as that function demands.
bool Valid(const VEMOSCHEDULE &s, size_t cchCommand)
{
    // Only weekday bits, and one of them at least.
    return s.weekdays > 0 && (s.weekdays & ~VEMOSCHEDULE_EVERY_DAY) == 0 && s.firstHour >= 0 && s.firstHour <= 23 &&
           s.lastHour >= s.firstHour && s.lastHour <= 23 && s.hourStep >= 0 && s.hourStep <= 23 && s.minute >= 0 &&
           s.minute <= 59 && cchCommand > 0 && cchCommand < sizeof s.szCommand;
}

}  // namespace

extern "C" int VEMOScheduleSet(const VEMOSCHEDULE *pSchedule)
{
    if (pSchedule == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("PVEMOSCHEDULE is NULL");
        return -1;
    }
    const VEMOSCHEDULE &s = *pSchedule;
    // The command is read within its field, terminated or not.
    const size_t cchCommand = strnlen(s.szCommand, sizeof s.szCommand);
    std::string command;
    if (!Valid(s, cchCommand) || !slib_cron::EscapeCommand(std::string_view(s.szCommand, cchCommand), command)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        SLIB_LOG("time or command error %d,%d,%d,%d,%.*s", s.firstHour, s.minute, s.hourStep, s.lastHour,
                 static_cast<int>(cchCommand), s.szCommand);
        return -1;
    }

    std::string weekdays;
    // A full mask is written "*", which VEMOScheduleGet turns back into VEMOSCHEDULE_EVERY_DAY.
    if (s.weekdays == VEMOSCHEDULE_EVERY_DAY) {
        weekdays = "*";
    } else {
        // Bit n is weekday n, listed in ascending order: a mask with bits 1 and 5 gives "1,5".
        for (int day = 0; day <= 6; ++day) {
            if ((s.weekdays & (1 << day)) == 0) continue;
            if (!weekdays.empty()) weekdays += ',';
            weekdays += std::to_string(day);
        }
    }
    std::string hours = std::to_string(s.firstHour);
    // A range is written only with a step and two different hours: 8, 20 and step 4 give "8-20/4",
    // read back as 4 runs a day; otherwise only the first hour is written.
    if (s.hourStep != 0 && s.firstHour != s.lastHour) {
        hours += '-' + std::to_string(s.lastHour) + '/' + std::to_string(s.hourStep);
    }
    const std::string line =
        std::to_string(s.minute) + '\t' + hours + "\t*\t*\t" + weekdays + "\troot\t" + command;

    // VEMOUpdateCrontab gets the raw command because it escapes the command itself to find the old
    // line; this copy ends at cchCommand even when szCommand fills its field.
    if (VEMOUpdateCrontab(std::string(s.szCommand, cchCommand).c_str(), line.c_str()) < 0) {
        SLIB_LOG("fail to set the schedule to /etc/crontab");
        return -1;
    }
    return 0;
}
