// The stand-in for the appliance's "/usr/vemo/bin/vemologset1" in roots with
// accounts: it records each call as one line of /.vemosim/vemologset1.calls,
// every argument between double quotes with backslash, double quote and
// control bytes escaped, so that a test can tell the arguments apart exactly.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "root_layout.h"

int main(int argc, char **argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += '"';
        for (const char *p = argv[i]; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\') {
                line += '\\';
                line += static_cast<char>(c);
            } else if (c == '\n') {
                line += "\\n";
            } else if (c < 0x20 || c == 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                line += hex;
            } else {
                line += static_cast<char>(c);
            }
        }
        line += '"';
    }
    line += '\n';
    // One write of the whole line, appended, so concurrent calls never interleave.
    const int fd = ::open(sim::kVemologset1CallsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written ? 0 : 1;
}
