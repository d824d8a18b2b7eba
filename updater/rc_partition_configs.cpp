// Start, size and type of a disk partition, as the appliance's sfdisk lists them.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updater.h"

namespace {

std::vector<std::string> Fields(const char *line)
{
    std::vector<std::string> out;
    const char *p = line;
    while (*p != '\0' && *p != '\n') {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == '\n') break;
        const char *start = p;
        while (*p != '\0' && *p != '\n' && *p != ' ' && *p != '\t') ++p;
        out.emplace_back(start, p);
    }
    return out;
}

bool ParseUnsigned(const std::string &text, int base, unsigned long long *out)
{
    if (text.empty()) return false;
    char *end = nullptr;
    *out = std::strtoull(text.c_str(), &end, base);
    return end != text.c_str();
}

}  // namespace

long long RCPartitionConfigs(int number, const char *szDevice, uint32_t *pStart, uint32_t *pType)
{
    if (number < 1 || szDevice == nullptr) return -1;
    const char *disk = std::strncmp(szDevice, "/dev/", 5) == 0 ? szDevice + 5 : szDevice;
    const std::string partArg = "-N" + std::to_string(number);
    const std::string devArg = std::string("/dev/") + disk;
    // No shell: the device name is handed to sfdisk as one argument.
    const char *const argv[] = {"/sbin/sfdisk", "-l", "-uS", partArg.c_str(), devArg.c_str(), nullptr};
    char line[64] = {};
    if (UPDTReadCommandLine(argv, line, sizeof line) <= 0) return -1;

    std::vector<std::string> fields = Fields(line);
    size_t at = (line[0] == ' ' || line[0] == '\t') ? 0 : 1;  // skip the device name
    // start, end (ignored), size, type, and a type name after it.
    if (fields.size() < at + 5) return -1;
    unsigned long long start = 0, size = 0, type = 0;
    if (!ParseUnsigned(fields[at], 10, &start) || !ParseUnsigned(fields[at + 2], 10, &size) ||
        !ParseUnsigned(fields[at + 3], 16, &type)) {
        return -1;
    }
    if (pStart != nullptr) *pStart = static_cast<uint32_t>(start);
    if (pType != nullptr) *pType = static_cast<uint32_t>(type);
    return static_cast<long long>(size);
}
