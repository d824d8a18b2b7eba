// Splitting the stored lines into their fields; a line with another number
// of fields is not one of ours.
#include "slib/str.h"
#include "slib_module.h"
#include "user_internal.h"

namespace {

constexpr int kPasswdFields = 7;
constexpr int kShadowFields = 9;

int Split(const char *szLine, int nFields, PSLIBSZLIST *ppFields)
{
    if (szLine == nullptr || ppFields == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PSLIBSZLIST list = nullptr;
    if (SLIBStrSep(szLine, ":", &list) < 0) {
        return -1;
    }
    slib::user::UniqueList owned(list);
    if (static_cast<int>(owned->nItem) != nFields) {
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    if (*ppFields != nullptr) SLIBSzListFree(*ppFields);
    *ppFields = owned.release();
    return 0;
}

}  // namespace

extern "C" int VEMOUserDBUnpack(const char *szLine, PSLIBSZLIST *ppFields)
{
    return Split(szLine, kPasswdFields, ppFields);
}

extern "C" int VEMOUserDBUnpackShadow(const char *szLine, PSLIBSZLIST *ppFields)
{
    return Split(szLine, kShadowFields, ppFields);
}
