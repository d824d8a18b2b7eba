// Opening the live stores of a cache set.
#include <fcntl.h>

#include <cerrno>

#include "cache_set.h"
#include "slib_module.h"

namespace slib::cache {

Stores::~Stores()
{
    const slib::ErrnoKept keep;
    for (PVEMOBDB &bdb : stores_) {
        if (bdb != nullptr) (void)VEMOBDbClose(bdb);
        bdb = nullptr;
    }
}

int Stores::CloseAll()
{
    int rc = 0;
    for (PVEMOBDB &bdb : stores_) {
        if (bdb != nullptr && VEMOBDbClose(bdb) != 0) rc = -1;
        bdb = nullptr;
    }
    return rc;
}

bool OpenExisting(const SetLayout &layout, Stores &out, bool *pRepairable)
{
    *pRepairable = false;
    for (size_t i = 0; i < layout.count; ++i) {
        const StoreLayout &store = layout.stores[i];
        out[i] = VEMOBDbOpen(store.livePath, O_RDWR, store.allowDup ? 1 : 0);
        if (out[i] == nullptr) {
            // A link planted at the path is replaced by the renames of a
            // fresh set (rename replaces the link, never its target).
            const unsigned int code = SLIBErrGet();
            *pRepairable = code == SLIB_ERR_NO_SUCH_FILE || code == SLIB_ERR_DB_INVALID ||
                           (code == SLIB_ERR_OPEN && SLIBErrErrnoGet() == ELOOP);
            return false;
        }
    }
    return true;
}

}  // namespace slib::cache
