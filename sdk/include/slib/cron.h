/*
 * Scheduled jobs: lines of the system crontab "/etc/crontab".
 *
 * A job is a line "minute<TAB>hours<TAB>*<TAB>*<TAB>weekdays<TAB>root<TAB>
 * command" and is identified by its command text: the first job line whose
 * text contains the command is the job's (containment, so distinct jobs
 * need commands of which none contains another). Lines that are not jobs
 * (blank lines, comments, variables such as SHELL= or PATH=) are never
 * matched and stay as they are. A "%" of a command is written "\%", as cron
 * would otherwise end the command there; commands are given and read back
 * without the backslash. Every change replaces the file by rename and then
 * tells the cron daemon to read it again (SIGHUP to the process named in
 * "/var/run/crond.pid", when that process runs cron).
 */
#ifndef SLIB_CRON_H
#define SLIB_CRON_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_CRONTAB   "/etc/crontab"
#define SZF_CROND_PID "/var/run/crond.pid"

/* Weekday mask of a job that runs every day. */
#define VEMOSCHEDULE_EVERY_DAY   127
#define VEMOSCHEDULE_COMMAND_SIZE 1024

/* One job. */
typedef struct _tag_VEMOSCHEDULE_ {
    int weekdays;   /* bit d: runs on weekday d (0 Sunday to 6 Saturday); 127 every day */
    int firstHour;  /* 0 to 23 */
    int hourStep;   /* 0 to 23; 0: once a day, at the first hour */
    int lastHour;   /* 0 to 23, not before firstHour */
    int minute;     /* 0 to 59 */
    int runsPerDay; /* (lastHour - firstHour) / hourStep + 1, or 1 without a step; filled when read */
    char szCommand[VEMOSCHEDULE_COMMAND_SIZE];
} VEMOSCHEDULE;

/* Reads the job of szCommand into *pSchedule: 1 when found, 0 with 0x2000
 * when no job line contains the command, -1 on failure (0x0D00 bad
 * arguments, 0x4000 a line not of the job form). The record's command
 * becomes the first word of the job's command. */
int VEMOScheduleGet(const char *szCommand, VEMOSCHEDULE *pSchedule);
/* Writes the job's line, replacing its old one or appended at the end.
 * 0, or -1 (0x0D00: a time out of range, no weekday, an empty command, a
 * command with a line break or with a backslash right before a "%"). */
int VEMOScheduleSet(const VEMOSCHEDULE *pSchedule);
/* Removes the job's line; 0 also when there was none. */
int VEMOScheduleRemove(const char *szCommand);
/* Replaces the job line of szCommand by szNewLine (a crontab line as it is
 * to be written, without a newline), adds it at the end when there is no
 * such line, or removes the job's line when szNewLine is null; then signals
 * the cron daemon. 0 or -1. */
int VEMOUpdateCrontab(const char *szCommand, const char *szNewLine);

#ifdef __cplusplus
}
#endif

#endif
