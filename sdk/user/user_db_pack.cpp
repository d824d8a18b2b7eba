// A record as its passwd line: the description's colons escaped so that
// the line keeps its seven fields.
#include <cstdio>
#include <cstring>
#include <string>

#include "slib/err.h"
#include "slib/str.h"
#include "slib_module.h"
#include "user_internal.h"

// Writes "name:x:uid:gid:desc:home:shell" into *pszBuf, growing it to fit, and returns the byte
// count including the NUL. A null description, home or shell becomes empty: bob with uid 1026 and
// gid 100 gives "bob:x:1026:100:::", 17 characters, so 18 is returned.
extern "C" int VEMOUserDBPack(const VEMOUSER *pUser, char **pszBuf, unsigned int *pcbBuf)
{
    if (pUser == nullptr || pszBuf == nullptr || pcbBuf == nullptr || pUser->szName == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *desc = pUser->szDesc == nullptr ? "" : pUser->szDesc;
    // Escaping at most doubles a text.
    std::string escaped(2 * std::strlen(desc) + 1, '\0');
    const int cchDesc = SLIBStrEncodeColon(desc, escaped.data(), static_cast<int>(escaped.size()));
    if (cchDesc < 0) {
        return -1;
    }
    escaped.resize(static_cast<size_t>(cchDesc));
    char ids[32];
    std::snprintf(ids, sizeof ids, "%d:%d", pUser->uid, pUser->gid);
    const char *home = pUser->szHome == nullptr ? "" : pUser->szHome;
    const char *shell = pUser->szShell == nullptr ? "" : pUser->szShell;
    // A first snprintf with no buffer only measures the line; a negative result is taken as a bad
    // parameter.
    const int cch = std::snprintf(nullptr, 0, "%s:x:%s:%s:%s:%s", pUser->szName, ids, escaped.c_str(), home, shell);
    if (cch < 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    void *buf = *pszBuf;
    // *pszBuf takes whatever pointer VEMOCheckAndRealloc left before the result is checked, so the
    // caller's pointer and *pcbBuf stay in step.
    const int grown = VEMOCheckAndRealloc(&buf, pcbBuf, static_cast<unsigned int>(cch) + 1);
    *pszBuf = static_cast<char *>(buf);
    if (grown != 0) {
        SLIB_LOG("VEMOCheckAndRealloc failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    std::snprintf(*pszBuf, static_cast<size_t>(cch) + 1, "%s:x:%s:%s:%s:%s", pUser->szName, ids, escaped.c_str(),
                  home, shell);
    // The NUL is counted, so the result is the size to store the line with.
    return cch + 1;
}
