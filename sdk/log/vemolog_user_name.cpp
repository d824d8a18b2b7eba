// The acting user named in event records.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "slib_module.h"
#include "vemolog_internal.h"

namespace slib_vemolog {

// getpwuid_r fills pw from buf; ERANGE doubles buf and retries, while any other error, no entry or
// a null name yields an empty string.
std::string UserNameOfUid(uid_t uid)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        passwd pw{};
        passwd *found = nullptr;
        const int rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
        // From 1024, ten doublings reach 1<<20; an ERANGE then falls through and returns empty.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        return rc == 0 && found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
    }
}

std::string UserName()
{
    const char *env = std::getenv("USERNAME");
    // A set USERNAME, even an empty one, wins over the effective uid's name.
    std::string name = env != nullptr ? env : UserNameOfUid(::geteuid());
    // The web interface calls the superuser "admin".
    if (name == "root") name = "admin";
    if (name.size() > kMaxUserName) name.resize(kMaxUserName);
    return name;
}

}  // namespace slib_vemolog
