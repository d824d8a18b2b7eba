// Junior models have the smaller flash layout.
#include <cstdio>
#include <cstring>

#include "owner/owner.h"
#include "slib/file.h"
#include "updater.h"

int VEMOIsJuniorModel(void)
{
    char unique[100] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "unique", unique, sizeof unique, 0) <= 6) return 0;
    if (std::strncmp(unique, "sdkdebug", 8) == 0) return 1;
    const size_t len = std::strlen(unique);
    static const char kJunior[] = "_junior";
    if (len >= sizeof kJunior - 1 && std::strcmp(unique + len - (sizeof kJunior - 1), kJunior) == 0) return 1;

    const owner::UniqueFile fp(std::fopen("/proc/sys/kernel/vemo_hw_version", "re"));
    if (!fp) return 0;
    char line[100] = {};
    if (std::fgets(line, sizeof line, fp.get()) == nullptr) return 0;
    size_t n = std::strlen(line);
    // The kernel ends the line with a newline; only that is dropped, so a
    // version written without one keeps its last character.
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    return n > 1 && std::strcmp(line + n - 2, "-j") == 0 ? 1 : 0;
}
