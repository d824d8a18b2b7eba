// A user record: one block holding the header and every string it points
// to, so that a caller keeps, reuses and frees it as one piece.
#include <cstdint>
#include <cstring>
#include <string>

#include "record_block.h"
#include "slib/err.h"
#include "slib_module.h"
#include "user_internal.h"

using slib::block::PointsInto;

extern "C" int VEMOUserAlloc(PVEMOUSER *ppUser, const char *szName, const char *szPasswd, int uid, int gid,
                             const char *szDesc, const char *szHome, const char *szShell, int expire,
                             int noChangePasswd, const char *szMail, int privilege)
{
    if (ppUser == nullptr || szName == nullptr || szName[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *const strings[] = {szName, szPasswd, szDesc, szHome, szShell, szMail};
    // The block is rewritten from its start: a string inside it would be
    // overwritten while it is copied.
    if (*ppUser != nullptr) {
        const size_t cbOld = static_cast<size_t>((*ppUser)->cbAlloc);
        for (const char *sz : strings) {
            if (PointsInto(sz, *ppUser, cbOld)) {
                SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
                return -1;
            }
        }
    }
    size_t cbNeed = sizeof(VEMOUSER);
    for (const char *sz : strings) {
        cbNeed += slib::block::PlacedSize(sz);
    }
    if (cbNeed > INT32_MAX) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    void *block = *ppUser;
    unsigned int cbAlloc = *ppUser == nullptr ? 0 : static_cast<unsigned int>((*ppUser)->cbAlloc);
    const int grown = VEMOCheckAndRealloc(&block, &cbAlloc, static_cast<unsigned int>(cbNeed));
    // A failed growth has freed the caller's block: it must not keep it.
    *ppUser = static_cast<PVEMOUSER>(block);
    if (grown != 0) {
        SLIB_LOG("VEMOCheckAndRealloc failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    auto *user = *ppUser;
    slib::block::StringPlacer placer(reinterpret_cast<char *>(user + 1));
    user->szName = placer.Place(szName);
    user->szPasswd = placer.Place(szPasswd);
    user->uid = uid;
    user->gid = gid;
    user->szDesc = placer.Place(szDesc);
    user->szHome = placer.Place(szHome);
    user->szShell = placer.Place(szShell);
    user->expire = expire;
    user->noChangePasswd = noChangePasswd;
    user->szMail = placer.Place(szMail);
    user->type = std::strchr(szName, '\\') != nullptr ? VEMO_USER_TYPE_DOMAIN : VEMO_USER_TYPE_LOCAL;
    user->privilege = privilege;
    user->cbAlloc = static_cast<int>(cbAlloc);
    return 0;
}
