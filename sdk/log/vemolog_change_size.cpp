// Shrinks a class's event log to a size limit.
#include "slib_module.h"
#include "vemolog_internal.h"

// Rejects an unknown or refused class and a negative limit, then shrinks the class's file, named
// by the configuration or its default, returning 0 or -1 and reporting an allocation failure as
// out of memory.
extern "C" int VEMOLogChangeSize(int sizeLimit, int logClass)
{
    const slib_vemolog::ClassInfo *info = slib_vemolog::ClassOf(logClass);
    if (info == nullptr || sizeLimit < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    try {
        std::string path;
        if (!slib_vemolog::ResolveLogPath(*info, path)) return -1;
        return slib_vemolog::ShrinkFile(path, sizeLimit, slib_vemolog::Retry{});
    } catch (const std::bad_alloc &) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        SLIB_LOG("out of memory while shrinking the log of class %d", logClass);
        return -1;
    }
}
