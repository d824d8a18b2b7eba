// The small pieces every group-database module needs: a handle, a walk
// over one store, the line-break check of written text.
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

int WalkStore(PVEMOBDB store, const std::function<bool(const std::string &key, const std::string &value)> &fn)
{
    if (VEMOBDbCursorSetType(store, VEMO_BDB_CURSOR_FIRST) != 0) {
        return -1;
    }
    // Grow-only buffers the cursor reuses from record to record.
    struct Buffers {
        void *key = nullptr;
        unsigned int cbKey = 0;
        void *value = nullptr;
        unsigned int cbValue = 0;
        ~Buffers()
        {
            std::free(key);
            std::free(value);
        }
    } b;
    for (;;) {
        if (VEMOBDbCursorGet(store, 1, &b.key, &b.cbKey, &b.value, &b.cbValue) != 0) {
            return SLIBErrGet() == SLIB_ERR_DB_END ? 0 : -1;
        }
        // Keys and lines are stored with their NUL.
        const std::string k(static_cast<const char *>(b.key), strnlen(static_cast<const char *>(b.key), b.cbKey));
        const std::string v(static_cast<const char *>(b.value),
                            strnlen(static_cast<const char *>(b.value), b.cbValue));
        if (!fn(k, v)) {
            return -1;
        }
        if (VEMOBDbCursorSetType(store, VEMO_BDB_CURSOR_NEXT) != 0) {
            return -1;
        }
    }
}

}  // namespace slib::group
