// Texts that would break out of the SMTP command or header line they are
// put into.
#include <cstring>

#include "mail_internal.h"

namespace slib::mail {

bool HasLineBreak(const char *sz)
{
    return sz != nullptr && std::strpbrk(sz, "\r\n") != nullptr;
}

}  // namespace slib::mail
