// The command text of a job line, and which lines are jobs
// (crontab_internal.h).
#include "crontab_internal.h"

namespace slib_cron {

bool EscapeCommand(std::string_view command, std::string &escaped)
{
    escaped.clear();
    escaped.reserve(command.size() + 8);
    // previous holds the last character of the command itself, never an inserted backslash, so
    // "a\%" is refused while "%%" becomes "\%\%".
    char previous = '\0';
    for (const char c : command) {
        if (c == '\r' || c == '\n') return false;
        if (c == '%') {
            if (previous == '\\') return false;
            escaped += '\\';
        }
        escaped += c;
        previous = c;
    }
    return true;
}

std::string UnescapeCommand(std::string_view escaped)
{
    std::string command;
    command.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        // Only a backslash right before "%" is dropped, so "date +\%d" comes back as "date +%d"
        // and every other backslash stays.
        if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '%') continue;
        command += escaped[i];
    }
    return command;
}

bool IsJobLine(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) return false;
    const char first = line[at];
    if (!(first >= '0' && first <= '9') && first != '*' && first != '@') return false;
    // "5=..." would be a variable to cron, however odd its name.
    const size_t equals = line.find('=', at);
    // With no "=" after the first character the line is a job; a blank before the "=" puts it in a
    // later field, as in "0 1 * * * root a=b", so that line is a job too.
    if (equals == std::string_view::npos) return true;
    for (size_t i = at; i < equals; ++i) {
        if (IsBlank(line[i])) return true;
    }
    return false;
}

}  // namespace slib_cron
