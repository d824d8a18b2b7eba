// The domain state of the file-sharing configuration: its domain name and
// whether the appliance is a domain member.
#include <cstring>

#include "owner/owner.h"
#include "slib/file.h"
#include "slib/share.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace {

constexpr int kSectionHashSize = 1024;

}  // namespace

extern "C" int VEMOWinsQuery1(char *szBuf, int cbBuf, int *pIsDomainMember, int *pIsRunning)
{
    if (szBuf == nullptr || cbBuf <= 0 || pIsDomainMember == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    PSLIBSZHASH pRaw = SLIBSzHashAlloc(kSectionHashSize);
    if (pRaw == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The section reader may move the hash when it grows it; the owner
    // takes whatever block it ends up with.
    if (SLIBFileGetSection(SZF_SMB_CONF, "global", &pRaw) < 0) {
        const owner::UniqueMalloc<SLIBSZHASH> lost(pRaw);
        SLIB_LOG("SLIBFileGetSection failed [%X]!!", SLIBErrGet());
        return -1;
    }
    const owner::UniqueMalloc<SLIBSZHASH> pGlobal(pRaw);

    const char *szSecurity = SzSLIBSzHashGetValue(pGlobal.get(), "security");
    if (szSecurity == nullptr) {
        SLIB_LOG("key [security] not found or error!!");
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return -1;
    }
    // An ADS domain is named by its realm, an NT domain or a workgroup by
    // the workgroup.
    const bool ads = std::strcmp(szSecurity, "ads") == 0;
    const char *szNameKey = ads ? "realm" : "workgroup";
    const char *szName = SzSLIBSzHashGetValue(pGlobal.get(), szNameKey);
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    if (szName == nullptr) {
        SLIB_LOG("key [%s] not found or error!!", szNameKey);
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return -1;
    }
    std::strncpy(szBuf, szName, static_cast<size_t>(cbBuf));
    *pIsDomainMember = ads || std::strcmp(szSecurity, "domain") == 0 ? 1 : 0;
    if (pIsRunning != nullptr) *pIsRunning = VEMOIsSambaRunning();
    return 0;
}
