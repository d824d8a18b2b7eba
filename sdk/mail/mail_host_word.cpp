// The host name as the notification shows it: its first word only.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "mail_internal.h"

namespace slib::mail {

std::string HostFirstWord()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name, std::strcspn(name, " .\t"));
}

}  // namespace slib::mail
