// Reads a job's schedule from its line in the system crontab.
//
// Only what VEMOScheduleSet writes is a schedule: a minute, an hour or a
// range of hours with a step, "*" for the day and the month, a list of
// weekdays or "*", the user root and the command. Anything else where a
// number belongs ("*", a range, a name) is refused rather than read as 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "../file/file_line_reader.h"
#include "crontab_internal.h"
#include "owner/owner.h"
#include "slib/cron.h"
#include "slib_module.h"

namespace {

// The fields of a job line, split at blanks as cron splits them.
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line)
    {
        while (!rest_.empty() && (rest_.back() == '\n' || rest_.back() == '\r')) rest_.remove_suffix(1);
    }
    // The next field; empty at the end of the line.
    std::string_view Next()
    {
        size_t at = 0;
        while (at < rest_.size() && slib_cron::IsBlank(rest_[at])) ++at;
        size_t end = at;
        while (end < rest_.size() && !slib_cron::IsBlank(rest_[end])) ++end;
        const std::string_view field = rest_.substr(at, end - at);
        rest_.remove_prefix(end);
        return field;
    }

private:
    std::string_view rest_;
};

// A decimal number of 1 to maxDigits digits and nothing else.
bool Number(std::string_view text, size_t maxDigits, int *value)
{
    if (text.empty() || text.size() > maxDigits) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

// "*" or numbers joined by ",": the weekday mask. 7 is Sunday as 0 is;
// larger numbers are skipped with a message.
bool Weekdays(std::string_view field, int *mask)
{
    if (field == "*") {
        *mask = VEMOSCHEDULE_EVERY_DAY;
        return true;
    }
    int bits = 0;
    for (;;) {
        const size_t comma = field.find(',');
        int day = 0;
        if (!Number(field.substr(0, comma), 9, &day)) return false;
        if (day <= 7) {
            bits |= 1 << (day % 7);
        } else {
            SLIB_LOG("wday field exceeded. : %d", day);
        }
        if (comma == std::string_view::npos) break;
        field.remove_prefix(comma + 1);
    }
    *mask = bits;
    return true;
}

// One hour, or "first-last/step".
bool Hours(std::string_view field, VEMOSCHEDULE *s)
{
    const size_t dash = field.find('-');
    const size_t slash = field.find('/');
    if (dash != std::string_view::npos && slash != std::string_view::npos) {
        return dash < slash && Number(field.substr(0, dash), 2, &s->firstHour) &&
               Number(field.substr(dash + 1, slash - dash - 1), 2, &s->lastHour) &&
               Number(field.substr(slash + 1), 2, &s->hourStep);
    }
    if (!Number(field, 2, &s->firstHour)) return false;
    s->lastHour = s->firstHour;
    s->hourStep = 0;
    return true;
}

// 1 and the job's line, 0 when no job line has the command, -1 on failure.
int FindLine(const std::string &pattern, std::string &line)
{
    owner::UniqueFile fp(std::fopen(SZF_CRONTAB, "re"));
    if (!fp) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    slib_file::LineReader reader(fp.get());
    while (reader.Next()) {
        if (slib_cron::IsLineOf(reader.view(), pattern)) {
            line.assign(reader.view());
            return 1;
        }
    }
    if (reader.Failed()) {
        SLIB_ERR_SET(SLIB_ERR_READ);
        return -1;
    }
    SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
    return 0;
}

int Refuse(unsigned code)
{
    SLIB_ERR_SET(code);
    return -1;
}

}  // namespace

extern "C" int VEMOScheduleGet(const char *szCommand, VEMOSCHEDULE *pSchedule)
{
    std::string pattern;
    if (pSchedule == nullptr || szCommand == nullptr || *szCommand == '\0' ||
        !slib_cron::EscapeCommand(szCommand, pattern)) {
        return Refuse(SLIB_ERR_BAD_PARAMETER);
    }
    std::string line;
    const int found = FindLine(pattern, line);
    if (found < 0) {
        SLIB_LOG("fail to get schedule line from /etc/crontab");
        return -1;
    }
    if (found == 0) return 0;

    VEMOSCHEDULE s{};
    Fields fields(line);
    const std::string_view minute = fields.Next();
    const std::string_view hours = fields.Next();
    const std::string_view day = fields.Next();
    const std::string_view month = fields.Next();
    const std::string_view weekdays = fields.Next();
    const std::string_view user = fields.Next();
    const std::string_view command = fields.Next();
    if (!Number(minute, 2, &s.minute) || s.minute > 59) {
        SLIB_LOG("minute field format error. : %.*s", static_cast<int>(minute.size()), minute.data());
        return Refuse(SLIB_ERR_FORMAT);
    }
    if (hours.empty() || day != "*" || month != "*" || weekdays.empty()) {
        SLIB_LOG("wday or hours field from /etc/crontab is empty ");
        return Refuse(SLIB_ERR_FORMAT);
    }
    if (user != "root" || command.empty()) {
        SLIB_LOG("user or command field from /etc/crontab is missing");
        return Refuse(SLIB_ERR_FORMAT);
    }
    if (!Weekdays(weekdays, &s.weekdays)) {
        SLIB_LOG("wday field format error. : %.*s", static_cast<int>(weekdays.size()), weekdays.data());
        return Refuse(SLIB_ERR_FORMAT);
    }
    if (!Hours(hours, &s)) {
        SLIB_LOG("hour field format error. : %.*s", static_cast<int>(hours.size()), hours.data());
        return Refuse(SLIB_ERR_FORMAT);
    }
    if (s.firstHour > 23 || s.lastHour > 23 || s.hourStep > 23 || s.lastHour < s.firstHour) {
        SLIB_LOG("hour field exceeded. : %.*s", static_cast<int>(hours.size()), hours.data());
        return Refuse(SLIB_ERR_FORMAT);
    }
    s.runsPerDay = s.hourStep != 0 ? (s.lastHour - s.firstHour) / s.hourStep + 1 : 1;
    const std::string first = slib_cron::UnescapeCommand(command);
    if (first.size() >= sizeof s.szCommand) {
        SLIB_LOG("command of the job is longer than %zu bytes", sizeof s.szCommand - 1);
        return Refuse(SLIB_ERR_BUF_TOO_SMALL);
    }
    std::memcpy(s.szCommand, first.data(), first.size());
    *pSchedule = s;
    return 1;
}
