// A share as one block: the structure, then its strings, so that a record
// handed out is freed with one call.
#include <climits>
#include <cstring>

#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

namespace {

// The fields in the order of the structure.
constexpr char *VEMOSHARE::*kFields[6] = {&VEMOSHARE::szName,         &VEMOSHARE::szComment,
                                          &VEMOSHARE::szPath,         &VEMOSHARE::szInvalidUsers,
                                          &VEMOSHARE::szWriteList,    &VEMOSHARE::szReadList};

bool Present(const char *s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

void ShareStrings(const VEMOSHARE *share, const char *strings[6])
{
    for (int i = 0; i < 6; ++i) strings[i] = share->*kFields[i];
}

size_t ShareBlockSize(const char *const strings[6])
{
    size_t cb = sizeof(VEMOSHARE);
    for (int i = 0; i < 6; ++i) {
        if (Present(strings[i])) cb += std::strlen(strings[i]) + 1;
    }
    return cb;
}

void ShareBlockFill(PVEMOSHARE dst, size_t cb, const char *const strings[6], int fType, int browseable,
                    int ftpDisable)
{
    char *const base = reinterpret_cast<char *>(dst);
    // An absent string is the block's last byte, which is always a NUL.
    char *const empty = base + cb - 1;
    *empty = '\0';
    char *top = base + cb;
    // The name goes first, so that it ends up last, against the block's end.
    for (int i = 0; i < 6; ++i) {
        if (!Present(strings[i])) {
            dst->*kFields[i] = empty;
            continue;
        }
        const size_t len = std::strlen(strings[i]) + 1;
        top -= len;
        std::memcpy(top, strings[i], len);
        dst->*kFields[i] = top;
    }
    dst->fType = fType;
    dst->browseable = browseable;
    dst->ftpDisable = ftpDisable;
    dst->cbAlloc = static_cast<int>(cb);
    dst->cbSize = static_cast<int>(cb);
}

}  // namespace slib::share

extern "C" PVEMOSHARE VEMOShareAlloc(const VEMOSHARE *pShare)
{
    if (pShare == nullptr || pShare->szName == nullptr || pShare->szPath == nullptr || pShare->fType < 0 ||
        pShare->browseable < 0 || pShare->ftpDisable < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    if (VEMOShareNameIsValid(pShare->szName) != 1) {
        SLIB_ERR_SET(SLIB_ERR_SHARE_NAME);
        return nullptr;
    }
    if (pShare->szPath[0] != '/') {
        SLIB_ERR_SET(SLIB_ERR_PATH);
        return nullptr;
    }
    const char *strings[6];
    slib::share::ShareStrings(pShare, strings);
    const size_t cb = slib::share::ShareBlockSize(strings);
    if (cb > INT_MAX) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The source's strings may lie in a block of its own: each is copied
    // before the new block is handed out.
    auto *share = static_cast<PVEMOSHARE>(std::malloc(cb));
    if (share == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    slib::share::ShareBlockFill(share, cb, strings, pShare->fType, pShare->browseable, pShare->ftpDisable);
    return share;
}
