// What the crontab modules share: how a command is written into a job line
// and read back, and which lines of the crontab are jobs.
#ifndef SLIB_CRONTAB_INTERNAL_H
#define SLIB_CRONTAB_INTERNAL_H

#include <string>
#include <string_view>

namespace slib_cron {

// A crontab field separator: cron splits a job line at blanks and tabs.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The command as it stands in a job line: every "%" written "\%", since
// cron ends the command at a bare "%" and feeds the rest to its input.
// false when the command cannot be a job's: a CR or LF (it would end the
// line and start another), or a backslash right before a "%" (cron would
// take the pair for an escape, so the text would not survive the trip).
bool EscapeCommand(std::string_view command, std::string &escaped);

// The command as given to the library again: "\%" back to "%".
std::string UnescapeCommand(std::string_view escaped);

// A line (newline and all) that cron reads as a job: its first character
// after blanks is a digit, "*" or "@", and it is not a variable
// ("NAME=value", whose name has no blank). Blank lines, comments and
// variables are never jobs.
bool IsJobLine(std::string_view line);

// The job line that belongs to a command: a job line that contains the
// escaped command.
inline bool IsLineOf(std::string_view line, std::string_view escapedCommand)
{
    return IsJobLine(line) && line.find(escapedCommand) != std::string_view::npos;
}

}  // namespace slib_cron

#endif
