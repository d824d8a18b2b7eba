// A new group record from a group line.
#include "group_internal.h"
#include "slib_module.h"

extern "C" PVEMOGROUP VEMOGroupAlloc(const char *szLine)
{
    PVEMOGROUP group = nullptr;
    if (VEMOGroupDBUnpack(szLine, &group) != 0) {
        // A block a failed unpack had already made is not the caller's.
        std::free(group);
        return nullptr;
    }
    return group;
}
