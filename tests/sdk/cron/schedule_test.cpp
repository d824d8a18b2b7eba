// VEMOScheduleSet, VEMOScheduleGet, VEMOScheduleRemove and VEMOUpdateCrontab
// on a real "/etc/crontab" in virtual appliances: the exact bytes after each
// change, what a line reads back as, and the records and lines refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "cron_test_support.h"
#include "inside.h"
#include "slib/cron.h"
#include "slib/err.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Its command has arguments and quotes, yet a get of it gives back only the first word,
// "/usr/vemo/bin/vemolocalbkp", as the read-back strings below expect.
constexpr const char *kBackup = "/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\"";

// Value-initialises the record, so every field not set here, runsPerDay among them, starts at
// zero. snprintf cuts a command longer than szCommand and always ends it with a zero; the
// unterminated case is made by overwriting the field afterwards.
VEMOSCHEDULE Record(int weekdays, int first, int step, int last, int minute, const std::string &command)
{
    VEMOSCHEDULE s{};
    s.weekdays = weekdays;
    s.firstHour = first;
    s.hourStep = step;
    s.lastHour = last;
    s.minute = minute;
    std::snprintf(s.szCommand, sizeof s.szCommand, "%s", command.c_str());
    return s;
}

// Renders a record in one fixed order, hours as first-last/step, so that whole records can be
// compared as strings; runsPerDay is the count the library fills in on a get, e.g. 6 for hours
// 0-20/4.
std::string Show(const VEMOSCHEDULE &s)
{
    return "weekdays=" + std::to_string(s.weekdays) + " hours=" + std::to_string(s.firstHour) + "-" +
           std::to_string(s.lastHour) + "/" + std::to_string(s.hourStep) + " minute=" + std::to_string(s.minute) +
           " runs=" + std::to_string(s.runsPerDay) + " command=" + s.szCommand;
}

// Reads the error code at the moment of the call, so it must follow the call it reports on.
// Sixteen bytes hold "0x", up to eight hex digits and the zero.
std::string Code()
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", SLIBErrGet());
    return text;
}

// A result and the error code it left, read after the call.
std::string RcCode(int rc)
{
    // The call is made while rc is being evaluated, before Code runs, so the code shown is the one
    // that call left.
    return std::to_string(rc) + " " + Code();
}

// Inside: the result of a get as text, "rc=R" and the record when found.
std::string Get(const std::string &command)
{
    // Only a found record (rc 1) is shown; a missing line (rc 0) and a failure (rc -1) both give
    // the error code instead, e.g. "rc=0 err=0x2000".
    VEMOSCHEDULE s{};
    // Filled beforehand so that a found record whose command the library did not write shows
    // "untouched" and fails the comparison.
    std::strcpy(s.szCommand, "untouched");
    const int rc = VEMOScheduleGet(command.c_str(), &s);
    if (rc == 1) return "rc=1 " + Show(s);
    return "rc=" + std::to_string(rc) + " err=" + Code();
}

// The files a piece of code inside saw, handed out after its result text:
// each after a record separator, which none of them holds.
constexpr char kSeparator = '\x1e';

// testinside::Run hands back one string, so files read inside travel after the text. An empty file
// still gets its separator, which keeps the count of files intact.
std::string Pack(const std::string &text, const std::vector<std::string> &files)
{
    std::string packed = text;
    for (const std::string &f : files) packed += kSeparator + f;
    return packed;
}

// Splits at every separator; the first piece is the text and the rest are the files in order.
// Example: "0 \x1eA\x1e" gives pieces "0 ", "A" and "", so the text is "0 " and the files are "A"
// and "". A separator inside a file would add a piece, which the size checks after each call
// catch.
std::vector<std::string> Unpack(const std::string &packed, std::string *text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t next = packed.find(kSeparator, at);
        parts.push_back(packed.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    *text = parts.front();
    parts.erase(parts.begin());
    return parts;
}

// The inode number, or "missing" when stat fails. Equal values before and after a call show that
// the path still names the same file, not one put in its place.
std::string Inode(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "missing";
}

// One set and its expected outcome; record is passed as given, so its command must be
// zero-terminated.
struct SetCase {
    const char *title;
    VEMOSCHEDULE record;
    const char *line;      // the job's line in the crontab, without its newline
    const char *readBack;  // what a get of the record's command gives
};

// Each record is written as one line after the shipped lines, and reads
// back as the schedule it was.
TEST(CrontabSchedule, SetWritesTheLineAndGetReadsItBack)
{
    // Weekdays are a bit mask with bit 0 for Sunday: 34 = 2 + 32 is bits 1 and 5, "1,5"; 63 is
    // bits 0 to 5; 127 is all seven, written "*". A step of 0, or a first hour equal to the last,
    // writes one hour and reads back with step 0, and a last hour with step 0 is dropped. Runs
    // count the hours hit: 0-20/4 hits 0,4,8,12,16,20, six; 8-12/5 hits only 8. A percent sign is
    // written with a backslash before it and read back without it.
    const SetCase cases[] = {
        {"Monday and Friday at 02:30, once a day", Record(34, 2, 0, 2, 30, kBackup),
         "30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\"",
         "rc=1 weekdays=34 hours=2-2/0 minute=30 runs=1 command=/usr/vemo/bin/vemolocalbkp"},
        {"every day, every 4 hours from 0 to 20", Record(127, 0, 4, 20, 0, "/usr/bin/cleanup"),
         "0\t0-20/4\t*\t*\t*\troot\t/usr/bin/cleanup",
         "rc=1 weekdays=127 hours=0-20/4 minute=0 runs=6 command=/usr/bin/cleanup"},
        {"a step that does not fit twice", Record(127, 8, 5, 12, 59, "/usr/bin/cleanup"),
         "59\t8-12/5\t*\t*\t*\troot\t/usr/bin/cleanup",
         "rc=1 weekdays=127 hours=8-12/5 minute=59 runs=1 command=/usr/bin/cleanup"},
        {"a step with the same first and last hour", Record(1, 23, 3, 23, 0, "/usr/bin/cleanup"),
         "0\t23\t*\t*\t0\troot\t/usr/bin/cleanup",
         "rc=1 weekdays=1 hours=23-23/0 minute=0 runs=1 command=/usr/bin/cleanup"},
        {"a last hour without a step", Record(64, 1, 0, 9, 5, "/usr/bin/cleanup"),
         "5\t1\t*\t*\t6\troot\t/usr/bin/cleanup",
         "rc=1 weekdays=64 hours=1-1/0 minute=5 runs=1 command=/usr/bin/cleanup"},
        {"Sunday to Friday", Record(63, 0, 1, 23, 15, "/usr/bin/cleanup"),
         "15\t0-23/1\t*\t*\t0,1,2,3,4,5\troot\t/usr/bin/cleanup",
         "rc=1 weekdays=63 hours=0-23/1 minute=15 runs=24 command=/usr/bin/cleanup"},
        {"a command with percent signs", Record(127, 3, 0, 3, 0, "/usr/bin/stamp %Y-%m-%d"),
         "0\t3\t*\t*\t*\troot\t/usr/bin/stamp \\%Y-\\%m-\\%d",
         "rc=1 weekdays=127 hours=3-3/0 minute=0 runs=1 command=/usr/bin/stamp"},
        {"a percent sign in the first word", Record(127, 3, 0, 3, 0, "/usr/bin/at%home -q"),
         "0\t3\t*\t*\t*\troot\t/usr/bin/at\\%home -q",
         "rc=1 weekdays=127 hours=3-3/0 minute=0 runs=1 command=/usr/bin/at%home"},
    };
    // Each case gets a fresh appliance holding only the header, so the expected file is the header
    // plus exactly one line.
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host("/etc/crontab"), crontest::kHeader);
        const std::string out = testinside::Run(root, [&] {
            const int rc = VEMOScheduleSet(&c.record);
            // The get is done with the record's full command; the read-back shows only its first
            // word.
            return "rc=" + std::to_string(rc) + "\n" + Get(c.record.szCommand);
        });
        EXPECT_EQ(out, std::string("rc=0\n") + c.readBack);
        EXPECT_EQ(ReadFile(root.host("/etc/crontab")), std::string(crontest::kHeader) + c.line + "\n");
        // No cron runs here: its signal is all that fails.
        for (const std::string &line : testsupport::Lines(root.messages())) {
            EXPECT_THAT(line, HasSubstr("Failed to hup crond"));
        }
    }
}

struct RefusedCase {
    const char *title;
    VEMOSCHEDULE record;
};

// A record that is no schedule, or whose command would not stay one line
// of cron's, is refused and the crontab is not touched.
TEST(CrontabSchedule, SetRefusesRecordsOutOfRange)
{
    // Every byte of the command is 'x', so the field holds no terminating zero and the library
    // must not read past it.
    VEMOSCHEDULE unterminated = Record(127, 3, 0, 3, 0, "");
    std::memset(unterminated.szCommand, 'x', sizeof unterminated.szCommand);
    // Each case breaks one rule: first hour after last, no weekday bit or a bit past bit 6 (128 |
    // 2), any field negative, hours or step of 24, minute 60, an empty command, a line break, or a
    // backslash already before a percent sign.
    const RefusedCase cases[] = {
        {"first hour 10, last hour 8", Record(127, 10, 1, 8, 0, "/usr/bin/job")},
        {"no weekday", Record(0, 3, 0, 3, 0, "/usr/bin/job")},
        {"a bit beyond Saturday", Record(128 | 2, 3, 0, 3, 0, "/usr/bin/job")},
        {"negative weekdays", Record(-1, 3, 0, 3, 0, "/usr/bin/job")},
        {"first hour 24", Record(127, 24, 0, 24, 0, "/usr/bin/job")},
        {"negative first hour", Record(127, -1, 0, 3, 0, "/usr/bin/job")},
        {"last hour 24", Record(127, 3, 1, 24, 0, "/usr/bin/job")},
        {"step 24", Record(127, 0, 24, 23, 0, "/usr/bin/job")},
        {"negative step", Record(127, 0, -2, 23, 0, "/usr/bin/job")},
        {"minute 60", Record(127, 3, 0, 3, 60, "/usr/bin/job")},
        {"negative minute", Record(127, 3, 0, 3, -1, "/usr/bin/job")},
        {"no command", Record(127, 3, 0, 3, 0, "")},
        {"a newline in the command", Record(127, 3, 0, 3, 0, "/usr/bin/job\n* * * * * root /bin/evil")},
        {"a carriage return in the command", Record(127, 3, 0, 3, 0, "/usr/bin/job\r* * * * * root /bin/evil")},
        {"a backslash before a percent sign", Record(127, 3, 0, 3, 0, "/usr/bin/job a\\%b")},
        {"a command that fills its field without a zero", unterminated},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host("/etc/crontab"), crontest::kHeader);
        // Taken before the call so that a refused set is shown to leave the same file, not only
        // the same bytes.
        const std::string before = Inode(root.host("/etc/crontab"));
        const std::string out = testinside::Run(root, [&] {
            const int rc = VEMOScheduleSet(&c.record);
            return "rc=" + std::to_string(rc) + " err=" + Code();
        });
        // Every refusal gives the same result and code whatever field was wrong.
        EXPECT_EQ(out, "rc=-1 err=0x0D00");
        EXPECT_EQ(ReadFile(root.host("/etc/crontab")), crontest::kHeader);
        EXPECT_EQ(Inode(root.host("/etc/crontab")), before);
        EXPECT_THAT(root.messages(), HasSubstr("crontab_schedule_set:"));
        EXPECT_THAT(root.messages(), HasSubstr("time or command error"));
        // The log holds the first hour, minute, step and last hour, then the command: Record(127,
        // 10, 1, 8, 0) logs "10,0,1,8".
        if (&c == &cases[0]) {
            EXPECT_THAT(root.messages(), HasSubstr("time or command error 10,0,1,8,/usr/bin/job"));
        }
        // A refused set ends before any attempt to signal cron.
        EXPECT_THAT(root.messages(), Not(HasSubstr("Failed to hup crond")));
    }
    ApplianceRoot root;
    // A null record is refused with the same code as a bad one, and its own log message.
    const std::string out = testinside::Run(root, [] {
        const int rc = VEMOScheduleSet(nullptr);
        return "rc=" + std::to_string(rc) + " err=" + Code();
    });
    EXPECT_EQ(out, "rc=-1 err=0x0D00");
    EXPECT_THAT(root.messages(), HasSubstr("PVEMOSCHEDULE is NULL"));
}

// One job line and what a get of command makes of it.
struct ReadCase {
    const char *title;
    const char *line;      // the job's line in the crontab
    const char *command;   // looked up
    const char *result;    // what the get gives
    const char *message;   // in the system log, or null for none
};

// What job lines read back as: every weekday and hour form cron takes that
// a schedule can hold, and a refusal of every other form instead of a
// wrong schedule.
TEST(CrontabSchedule, GetReadsTheLineOfTheCommand)
{
    // Weekday 7 and 0 both set bit 0 once, so "0,7" gives 1 and "6,7" gives 64 + 1 = 65. A weekday
    // past 7 is logged and skipped, yet the get succeeds with the rest. Hours must be one number
    // or a range with a step; a bare "*", a step alone, a range alone or a list is refused. Any
    // day of month other than "*", or a user other than root, refuses the line. A command with no
    // line gives rc 0.
    const ReadCase cases[] = {
        {"the backup job with its set", "30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\"",
         "/usr/vemo/bin/vemolocalbkp",
         "rc=1 weekdays=34 hours=2-2/0 minute=30 runs=1 command=/usr/vemo/bin/vemolocalbkp", nullptr},
        {"blanks instead of tabs", "5 3 * * 1 root /usr/bin/job --all", "/usr/bin/job",
         "rc=1 weekdays=2 hours=3-3/0 minute=5 runs=1 command=/usr/bin/job", nullptr},
        {"weekday 7 is Sunday", "0\t3\t*\t*\t7\troot\t/usr/bin/job", "/usr/bin/job",
         "rc=1 weekdays=1 hours=3-3/0 minute=0 runs=1 command=/usr/bin/job", nullptr},
        {"weekdays 0 and 7", "0\t3\t*\t*\t0,7\troot\t/usr/bin/job", "/usr/bin/job",
         "rc=1 weekdays=1 hours=3-3/0 minute=0 runs=1 command=/usr/bin/job", nullptr},
        {"weekdays 6 and 7", "0\t3\t*\t*\t6,7\troot\t/usr/bin/job", "/usr/bin/job",
         "rc=1 weekdays=65 hours=3-3/0 minute=0 runs=1 command=/usr/bin/job", nullptr},
        {"a weekday beyond 7 is skipped", "0\t3\t*\t*\t1,8\troot\t/usr/bin/job", "/usr/bin/job",
         "rc=1 weekdays=2 hours=3-3/0 minute=0 runs=1 command=/usr/bin/job", "wday field exceeded. : 8"},
        {"every 4 hours", "0\t0-20/4\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job",
         "rc=1 weekdays=127 hours=0-20/4 minute=0 runs=6 command=/usr/bin/job", nullptr},
        {"an escaped percent sign", "0\t3\t*\t*\t*\troot\t/usr/bin/at\\%home -q", "/usr/bin/at%home",
         "rc=1 weekdays=127 hours=3-3/0 minute=0 runs=1 command=/usr/bin/at%home", nullptr},
        {"an hour of *", "0\t*\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "hour field format error. : *"},
        {"an hour step without a range", "0\t*/2\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "hour field format error. : */2"},
        {"an hour range without a step", "0\t1-5\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "hour field format error. : 1-5"},
        {"a step of *", "0\t0-20/*\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "hour field format error. : 0-20/*"},
        {"an hour list", "0\t1,2\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "hour field format error. : 1,2"},
        {"hour 24", "0\t24\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "hour field exceeded. : 24"},
        {"a range that ends before it starts", "0\t20-4/2\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job",
         "rc=-1 err=0x4000", "hour field exceeded. : 20-4/2"},
        {"a minute of *", "*\t3\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "minute field format error. : *"},
        {"minute 60", "60\t3\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "minute field format error. : 60"},
        {"a weekday range", "0\t3\t*\t*\t1-5\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "wday field format error. : 1-5"},
        {"a weekday name", "0\t3\t*\t*\tmon\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "wday field format error. : mon"},
        {"an empty weekday in a list", "0\t3\t*\t*\t1,,5\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "wday field format error. : 1,,5"},
        {"a day of the month", "0\t3\t1\t*\t*\troot\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "wday or hours field from /etc/crontab is empty"},
        {"another user", "0\t3\t*\t*\t*\tnobody\t/usr/bin/job", "/usr/bin/job", "rc=-1 err=0x4000",
         "user or command field from /etc/crontab is missing"},
        {"no line of the command", "0\t3\t*\t*\t*\troot\t/usr/bin/job", "/usr/bin/other", "rc=0 err=0x2000",
         nullptr},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        // The expected file after the get: a get must leave the crontab byte for byte as it was.
        const std::string crontab = std::string(crontest::kHeader) + c.line + "\n";
        WriteFile(root.host("/etc/crontab"), crontab);
        EXPECT_EQ(testinside::Run(root, [&] { return Get(c.command); }), c.result);
        EXPECT_EQ(ReadFile(root.host("/etc/crontab")), crontab);
        // Null means the log must stay empty, successful reads included.
        if (c.message != nullptr) {
            EXPECT_THAT(root.messages(), HasSubstr(std::string("crontab_schedule_get:")));
            EXPECT_THAT(root.messages(), HasSubstr(c.message));
        } else {
            EXPECT_EQ(root.messages(), "");
        }
    }
}

TEST(CrontabSchedule, GetFailsWithoutACrontabOrArguments)
{
    ApplianceRoot root;
    // With no crontab at all the first get fails; the other calls pass a null command, a null
    // record and an empty command, each refused with the same code.
    const std::string out = testinside::Run(root, [] {
        VEMOSCHEDULE s{};
        std::string text = Get("/usr/bin/job");
        text += " " + RcCode(VEMOScheduleGet(nullptr, &s));
        text += " " + RcCode(VEMOScheduleGet("/usr/bin/job", nullptr));
        text += " " + RcCode(VEMOScheduleGet("", &s));
        return text;
    });
    EXPECT_EQ(out, "rc=-1 err=0x0900 -1 0x0D00 -1 0x0D00 -1 0x0D00");
    EXPECT_THAT(root.messages(), HasSubstr("crontab_schedule_get:"));
    EXPECT_THAT(root.messages(), HasSubstr("fail to get schedule line from /etc/crontab"));
}

// The whole file after each step of a job's life: replaced in its place,
// added at the end, removed, with every other line as it was. Comments and
// variables that hold the command text are never taken for its job.
TEST(CrontabSchedule, ChangesTouchOnlyTheJobsLine)
{
    // The comment and the variable both contain "/usr/bin/report", yet neither is a job line, so a
    // get of that command must not find them.
    ApplianceRoot root;
    const std::string header = std::string(crontest::kHeader) + "# 0 4 * * * root /usr/bin/report\n" +
                               "REPORT=/usr/bin/report\n";
    const std::string a = "0\t1\t*\t*\t*\troot\t/usr/bin/alpha\n";
    const std::string b = "15\t2\t*\t*\t3\troot\t/usr/bin/beta --verbose\n";
    const std::string tail = "# end of the jobs\n";
    WriteFile(root.host("/etc/crontab"), header + a + b + tail);
    const std::string packed = testinside::Run(root, [&] {
        std::string text;
        std::vector<std::string> files;
        // Records each result and a copy of the file as it stood right after that call, in order.
        auto step = [&](int rc) {
            text += std::to_string(rc) + " ";
            files.push_back(ReadFile("/etc/crontab"));
        };
        // Weekdays 2 is Monday, written "1"; the line of alpha keeps its place between header and
        // b.
        VEMOSCHEDULE alpha = Record(2, 5, 0, 5, 45, "/usr/bin/alpha");
        step(VEMOScheduleSet(&alpha));                                      // replaced in its place
        step(VEMOScheduleSet(&alpha));                                      // the same again: one line still
        VEMOSCHEDULE report = Record(127, 4, 0, 4, 0, "/usr/bin/report");
        text += Get("/usr/bin/report") + " ";                               // the comment and variable are no job
        step(VEMOScheduleSet(&report));                                     // added at the end
        step(VEMOScheduleRemove("/usr/bin/beta --verbose"));                // removed
        step(VEMOScheduleRemove("/usr/bin/beta --verbose"));                // nothing left to remove
        // VEMOUpdateCrontab writes its line as given, so an "@reboot" form no record can hold
        // still goes in, appended because no line has the command.
        step(VEMOUpdateCrontab("/usr/bin/gamma", "@reboot\troot\t/usr/bin/gamma"));  // a line as given
        return Pack(text, files);
    });
    std::string out;
    const std::vector<std::string> files = Unpack(packed, &out);
    // Six results and one get: the get finds no job for the report command (rc 0), and the second
    // removal of beta still returns 0.
    EXPECT_EQ(out, "0 0 rc=0 err=0x2000 0 0 0 0 ");
    ASSERT_EQ(files.size(), 6u);
    const std::string alpha = "45\t5\t*\t*\t1\troot\t/usr/bin/alpha\n";
    const std::string report = "0\t4\t*\t*\t*\troot\t/usr/bin/report\n";
    EXPECT_EQ(files[0], header + alpha + b + tail);
    EXPECT_EQ(files[1], header + alpha + b + tail);
    EXPECT_EQ(files[2], header + alpha + b + tail + report);
    EXPECT_EQ(files[3], header + alpha + tail + report);
    EXPECT_EQ(files[4], header + alpha + tail + report);
    EXPECT_EQ(files[5], header + alpha + tail + report + "@reboot\troot\t/usr/bin/gamma\n");
}

// A crontab whose last line lacks its newline: an added job starts a line
// of its own (cron ignores a crontab that does not end in a newline).
TEST(CrontabSchedule, AddedLineFollowsALastLineWithoutNewline)
{
    ApplianceRoot root;
    // The last line has no newline, so a line appended straight after it would join it.
    WriteFile(root.host("/etc/crontab"), "SHELL=/bin/sh\n0\t1\t*\t*\t*\troot\t/usr/bin/alpha");
    const std::string out = testinside::Run(root, [] {
        VEMOSCHEDULE s = Record(127, 2, 0, 2, 0, "/usr/bin/beta");
        return std::to_string(VEMOScheduleSet(&s));
    });
    EXPECT_EQ(out, "0");
    EXPECT_EQ(ReadFile(root.host("/etc/crontab")),
              "SHELL=/bin/sh\n0\t1\t*\t*\t*\troot\t/usr/bin/alpha\n0\t2\t*\t*\t*\troot\t/usr/bin/beta\n");
}

// Without a crontab a set makes one; a removal makes none.
TEST(CrontabSchedule, MissingCrontab)
{
    ApplianceRoot root;
    // A removal on a missing crontab succeeds and, as the access check shows, creates no file.
    const std::string out = testinside::Run(root, [] {
        std::string text = std::to_string(VEMOScheduleRemove("/usr/bin/alpha"));
        text += ::access("/etc/crontab", F_OK) == 0 ? " made" : " none";
        VEMOSCHEDULE s = Record(127, 2, 0, 2, 0, "/usr/bin/alpha");
        text += " " + std::to_string(VEMOScheduleSet(&s));
        return text;
    });
    EXPECT_EQ(out, "0 none 0");
    // A set on a missing crontab writes the job's line alone, without the header.
    EXPECT_EQ(ReadFile(root.host("/etc/crontab")), "0\t2\t*\t*\t*\troot\t/usr/bin/alpha\n");
}

// Commands are compared by containment: a command inside another job's
// command finds that job's line.
TEST(CrontabSchedule, ACommandInsideAnotherMatchesItsLine)
{
    ApplianceRoot root;
    // A job whose command contains "/usr/bin/backup" as its start; a get of "/usr/bin/backup"
    // finds it and reads back its first word "/usr/bin/backup-all".
    const std::string longer = "0\t1\t*\t*\t*\troot\t/usr/bin/backup-all --quiet\n";
    WriteFile(root.host("/etc/crontab"), crontest::kHeader + longer);
    const std::string packed = testinside::Run(root, [&] {
        std::string text = Get("/usr/bin/backup");
        VEMOSCHEDULE s = Record(127, 3, 0, 3, 0, "/usr/bin/backup");
        // The set finds the longer job's line and replaces it with its own, so one line remains.
        text += " set=" + std::to_string(VEMOScheduleSet(&s));
        const std::string afterSet = ReadFile("/etc/crontab");
        // "/usr/bin/back" is contained in the new line's command, so this removes it and leaves
        // the header alone.
        text += " remove=" + std::to_string(VEMOScheduleRemove("/usr/bin/back"));
        return Pack(text, {afterSet});
    });
    std::string out;
    const std::vector<std::string> files = Unpack(packed, &out);
    ASSERT_EQ(files.size(), 1u);
    const std::string &afterSet = files[0];
    EXPECT_EQ(out, "rc=1 weekdays=127 hours=1-1/0 minute=0 runs=1 command=/usr/bin/backup-all set=0 remove=0");
    EXPECT_EQ(afterSet, std::string(crontest::kHeader) + "0\t3\t*\t*\t*\troot\t/usr/bin/backup\n");
    EXPECT_EQ(ReadFile(root.host("/etc/crontab")), crontest::kHeader);
}

// Job lines of any length are found, replaced and removed: longer than the
// 128 bytes a line once had, and longer than the record's command.
TEST(CrontabSchedule, LongLinesAreFoundAndChanged)
{
    // Lengths on both sides of 128, and far past the size of a record's command field.
    for (const size_t length : {100u, 127u, 128u, 200u, 1000u, 5000u}) {
        SCOPED_TRACE(length);
        ApplianceRoot root;
        const std::string command = "/usr/bin/report " + std::string(length, 'a');
        WriteFile(root.host("/etc/crontab"), crontest::kHeader);
        const std::string packed = testinside::Run(root, [&] {
            std::string text;
            std::vector<std::string> files;
            // A line as long as the command and more, through the updater
            // of lines, so that it need not fit a record.
            const std::string line = "0\t1\t*\t*\t*\troot\t" + command;
            // The first update finds no line and adds the given one; the second finds it by the
            // command and replaces it.
            text += std::to_string(VEMOUpdateCrontab(command.c_str(), line.c_str())) + " ";
            // The get reads the long line back and shows only the first word.
            text += Get(command) + " ";
            text += std::to_string(VEMOUpdateCrontab(command.c_str(), ("30\t2\t*\t*\t*\troot\t" + command).c_str()));
            files.push_back(ReadFile("/etc/crontab"));
            text += " " + std::to_string(VEMOScheduleRemove(command.c_str()));
            files.push_back(ReadFile("/etc/crontab"));
            return Pack(text, files);
        });
        std::string out;
        const std::vector<std::string> files = Unpack(packed, &out);
        EXPECT_EQ(out, "0 rc=1 weekdays=127 hours=1-1/0 minute=0 runs=1 command=/usr/bin/report 0 0");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0], std::string(crontest::kHeader) + "30\t2\t*\t*\t*\troot\t" + command + "\n");
        EXPECT_EQ(files[1], crontest::kHeader);
        // No line of any length may fail to be read.
        EXPECT_THAT(root.messages(), Not(HasSubstr("Failed to get line in crontab")));
    }
}

// Percent signs go in escaped and come out as given, so a job with one is
// found, replaced and removed like any other.
TEST(CrontabSchedule, PercentSignsRoundTrip)
{
    ApplianceRoot root;
    WriteFile(root.host("/etc/crontab"), crontest::kHeader);
    const std::string command = "/usr/bin/stamp %Y-%m-%d";
    const std::string packed = testinside::Run(root, [&] {
        std::string text;
        std::vector<std::string> files;
        VEMOSCHEDULE s = Record(127, 3, 0, 3, 0, command);
        text += std::to_string(VEMOScheduleSet(&s)) + " ";
        // The second set must find the escaped line by the unescaped command and replace it,
        // leaving one line with minute 10.
        s.minute = 10;
        text += std::to_string(VEMOScheduleSet(&s)) + " ";
        files.push_back(ReadFile("/etc/crontab"));
        text += Get(command) + " ";
        text += std::to_string(VEMOScheduleRemove(command.c_str()));
        files.push_back(ReadFile("/etc/crontab"));
        return Pack(text, files);
    });
    std::string out;
    const std::vector<std::string> files = Unpack(packed, &out);
    // The get reads the escaped line back; its first word has no percent sign.
    EXPECT_EQ(out, "0 0 rc=1 weekdays=127 hours=3-3/0 minute=10 runs=1 command=/usr/bin/stamp 0");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], std::string(crontest::kHeader) + "10\t3\t*\t*\t*\troot\t/usr/bin/stamp \\%Y-\\%m-\\%d\n");
    EXPECT_EQ(files[1], crontest::kHeader);
}

// A line break in a command or a new line would end the job's line and
// start lines of root's own: refused, the crontab untouched.
TEST(CrontabSchedule, LineBreaksAreRefused)
{
    // A null line makes the update a removal; the line, or the command of a removal, holding a
    // newline or carriage return is refused, as is an empty command.
    struct Case {
        const char *title;
        const char *command;
        const char *line;
    } const cases[] = {
        {"in the new line", "/usr/bin/job", "0\t3\t*\t*\t*\troot\t/usr/bin/job\n*\t*\t*\t*\t*\troot\t/bin/evil"},
        {"a carriage return in the new line", "/usr/bin/job", "0\t3\t*\t*\t*\troot\t/usr/bin/job\r"},
        {"in the command of a removal", "/usr/bin/job\n", nullptr},
        {"an empty command", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        const std::string crontab = std::string(crontest::kHeader) + "0\t3\t*\t*\t*\troot\t/usr/bin/job\n";
        WriteFile(root.host("/etc/crontab"), crontab);
        const std::string out = testinside::Run(root, [&] {
            return RcCode(VEMOUpdateCrontab(c.command, c.line));
        });
        // Each case is refused with the same result and code, and the file stays byte for byte as
        // it was.
        EXPECT_EQ(out, "-1 0x0D00");
        EXPECT_EQ(ReadFile(root.host("/etc/crontab")), crontab);
    }
}

}  // namespace
