// A comma list with every name once, written back over itself.
#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

int RemoveSameUsers(char *szUserList)
{
    if (szUserList == nullptr) {
        SLIB_LOG("szUserList is NULL!!\n");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueHash names(SLIBSzHashAlloc(SLIB_SZ_MIN_BLOCK));
    if (!names) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *cursor = szUserList;
    for (char *name; (name = strsep(&cursor, ",")) != nullptr;) {
        if (name[0] == '\0') continue;
        PSLIBSZHASH raw = names.release();
        const int rc = SLIBSzHashSetValue(&raw, name, "");
        names.reset(raw);
        if (rc < 0) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    // The names are in the hash now; the buffer is free to take them back.
    szUserList[0] = '\0';
    if (names->nItem == 0) {
        return 0;
    }
    UniqueList keys(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK));
    PSLIBSZLIST raw = keys.release();
    const int listed = raw == nullptr ? -1 : SLIBSzHashEnumKey(names.get(), &raw);
    keys.reset(raw);
    if (listed < 0) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Never longer than the list it came from: each name was in it once at
    // least, with a comma or the end after it.
    char *out = szUserList;
    for (uint32_t i = 0; i < keys->nItem; ++i) {
        const char *name = SLIBSzListGet(keys.get(), static_cast<int>(i));
        if (i > 0) *out++ = ',';
        const size_t len = std::strlen(name);
        std::memcpy(out, name, len);
        out += len;
    }
    *out = '\0';
    return 1;
}

}  // namespace slib::share
