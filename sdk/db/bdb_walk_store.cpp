// A walk over the data records of one store, markers stepped over.
#include <cstring>

#include "bdb_internal.h"
#include "slib_module.h"

namespace slib::bdb {

int WalkStore(PVEMOBDB store, const std::function<bool(const std::string &key, const std::string &value)> &fn)
{
    if (VEMOBDbCursorSetType(store, VEMO_BDB_CURSOR_FIRST) != 0) {
        return -1;
    }
    CursorBuffers b;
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

}  // namespace slib::bdb
