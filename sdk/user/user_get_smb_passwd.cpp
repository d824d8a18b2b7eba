// The file-sharing password hashes of an account, as smbpasswd holds them.
#include <cstring>

#include "slib/str.h"
#include "slib_module.h"
#include "user_internal.h"

namespace {

// A hash field and its NUL.
constexpr int kHashBuf = 33;
constexpr int kSmbFields = 7;

}  // namespace

extern "C" int VEMOUserGetSmbPasswd(const char *szName, char *szLM, int cbLM, char *szNT, int cbNT)
{
    if (szName == nullptr || szName[0] == '\0' || szLM == nullptr || szNT == nullptr || cbLM != kHashBuf ||
        cbNT != kHashBuf) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string key;
    if (!slib::user::LookupKey(szName, &key)) {
        return -1;
    }
    return slib::user::WithUserDb([&](PVEMOUSERDB db) {
        std::string line;
        if (!slib::user::GetText(db->pPWDSMB, key, &line)) {
            if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
            return -1;
        }
        PSLIBSZLIST raw = nullptr;
        if (SLIBStrSep(line.c_str(), ":", &raw) < 0) {
            return -1;
        }
        const slib::user::UniqueList fields(raw);
        if (static_cast<int>(fields->nItem) != kSmbFields) {
            SLIB_ERR_SET(SLIB_ERR_FORMAT);
            return -1;
        }
        const char *lm = SLIBSzListGet(fields.get(), 2);
        const char *nt = SLIBSzListGet(fields.get(), 3);
        // A field that would not fit is no hash: never hand out part of one.
        if (std::strlen(lm) >= kHashBuf || std::strlen(nt) >= kHashBuf) {
            SLIB_ERR_SET(SLIB_ERR_FORMAT);
            return -1;
        }
        std::strcpy(szLM, lm);
        std::strcpy(szNT, nt);
        return 0;
    });
}
