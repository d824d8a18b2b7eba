// The small pieces every group-database module needs: a handle and the
// line-break check of written text.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace slib::group {

UniqueDb NewHandle()
{
    UniqueDb db(static_cast<PVEMOGROUPDB>(std::calloc(1, sizeof(VEMOGROUPDB))));
    if (!db) {
        SLIB_LOG("errno=%d/%m, malloc failed", errno);
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
    }
    return db;
}

bool HasLineBreak(const char *text)
{
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}


}  // namespace slib::group
