// Pid files of the appliance's daemons: one unsigned decimal number and a
// newline.
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>

#include "owner/owner.h"
#include "slib/exec.h"
#include "slib_module.h"

namespace {

// The number at the start of the file (blanks before it allowed, whatever
// follows it ignored), or 0 when there is none. The result is a process id
// that is later signalled, so a sign or a value beyond the range of process
// ids must not wrap around into some other, real process id: such content
// counts as no number.
int ParsePid(FILE *file)
{
    int c;
    do {
        c = std::getc(file);
    } while (c != EOF && std::isspace(c));
    if (c == EOF || !std::isdigit(c)) {
        return 0;
    }
    long long value = 0;
    for (; c != EOF && std::isdigit(c); c = std::getc(file)) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return 0;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

extern "C" int SLIBProcPidFileRead(const char *szPath)
{
    if (szPath == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const owner::UniqueFile file(std::fopen(szPath, "re"));
    if (!file) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    return ParsePid(file.get());
}
