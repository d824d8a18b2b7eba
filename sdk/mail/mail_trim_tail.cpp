// Trailing blanks of a template line go: spaces, tabs, carriage returns and
// newlines.
#include <cstring>

#include "slib/mail.h"

extern "C" void VEMOMailTrimTail(char *sz)
{
    if (sz == nullptr) return;
    size_t len = std::strlen(sz);
    while (len > 0 && std::strchr(" \t\r\n", sz[len - 1]) != nullptr) --len;
    sz[len] = '\0';
}
