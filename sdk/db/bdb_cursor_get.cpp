// Reading at the cursor, optionally stepping over marker records.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bdb_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

unsigned int SeqFlag(int type)
{
    switch (type) {
    case VEMO_BDB_CURSOR_SET: return R_CURSOR;
    case VEMO_BDB_CURSOR_FIRST: return R_FIRST;
    case VEMO_BDB_CURSOR_LAST: return R_LAST;
    case VEMO_BDB_CURSOR_PREV: return R_PREV;
    default: return R_NEXT;
    }
}

}  // namespace

extern "C" int VEMOBDbCursorGet(PVEMOBDB pBdb, int skipMarkers, void **ppKey, unsigned int *pcbKey, void **ppValue,
                                unsigned int *pcbValue)
{
    if (pBdb == nullptr || pBdb->pDb == nullptr || ppKey == nullptr || pcbKey == nullptr || ppValue == nullptr ||
        pcbValue == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    DB *db = pBdb->pDb;
    // The position key is copied: the key read back is stored into the same
    // caller's buffer, which may move while the library still looks at it.
    owner::UniqueMalloc<void> position;
    if (pBdb->cursorType == VEMO_BDB_CURSOR_SET) {
        if (*ppKey == nullptr || *pcbKey == 0) {
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
        position.reset(std::malloc(*pcbKey));
        if (!position) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::memcpy(position.get(), *ppKey, *pcbKey);
    }
    const size_t cbPosition = *pcbKey;

    for (;;) {
        DBT key{};
        DBT value{};
        if (pBdb->cursorType == VEMO_BDB_CURSOR_SET) {
            VEMOBDbDbtSet(&key, position.get(), cbPosition);
        }
        errno = 0;
        const int rc = db->seq(db, &key, &value, SeqFlag(pBdb->cursorType));
        if (rc == 1) {
            SLIB_ERR_SET(SLIB_ERR_DB_END);
            return -1;
        }
        if (rc != 0) {
            // seq answers 0, 1 or -1; an answer outside them is no record
            // either, and asking again could go on for ever.
            const int err = errno;
            SLIB_LOG("errno=%d/%m, db->seq failed.", err);
            SLIB_ERR_SET(slib::bdb::ReadErrorCode(err));
            return -1;
        }
        if (skipMarkers != 1 || !slib::bdb::IsMarker(key.data, key.size)) {
            if (VEMOBDbDbtCopyout(&key, ppKey, pcbKey) != 0 || VEMOBDbDbtCopyout(&value, ppValue, pcbValue) != 0) {
                return -1;
            }
            return 0;
        }
        switch (pBdb->cursorType) {
        case VEMO_BDB_CURSOR_FIRST: pBdb->cursorType = VEMO_BDB_CURSOR_NEXT; break;
        case VEMO_BDB_CURSOR_LAST: pBdb->cursorType = VEMO_BDB_CURSOR_PREV; break;
        case VEMO_BDB_CURSOR_SET:
            // Positioning again would find the same marker for ever.
            SLIB_ERR_SET(SLIB_ERR_DB_END);
            return -1;
        default: break;
        }
    }
}
