// A network backup set's record from its name and keys.
#include "backup_internal.h"
#include "slib/backup.h"
#include "slib_module.h"

// Builds a network set's record as one heap block that is released with free(). Returns null for a
// missing name or hash, or when memory runs out.
extern "C" VEMONETBKPCONF *VEMONetBkpConfAlloc(const char *szName, const SLIBSZHASH *pHash)
{
    using namespace slib_backup;
    if (szName == nullptr || *szName == '\0' || pHash == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    VEMONETBKPCONF base{};
    // Defaults for missing keys are -1 for last_bkp_status, 1 for server_type and 0 for the rest.
    // A value outside the int range is clamped to INT_MIN or INT_MAX.
    base.lastStatus = IntOf(pHash, kKeyLastStatus, -1);
    base.ssh = IntOf(pHash, kKeySsh, 0);
    base.blockBkp = IntOf(pHash, kKeyBlockBkp, 0);
    base.incrBkp = IntOf(pHash, kKeyIncrBkp, 0);
    base.serverType = IntOf(pHash, kKeyServerType, 1);
    using C = VEMONETBKPCONF;
    const auto value = [pHash](const char *szKey) { return SzSLIBSzHashGetValue(pHash, szKey); };
    // The strings, including both password fields as the file stores them, are copied after the
    // struct; each missing key becomes "".
    return PackRecord<C, 10>(base, {{
                                       {&C::szName, szName},
                                       {&C::szServer, value(kKeyServer)},
                                       {&C::szServerAddr, value(kKeyServerAddr)},
                                       {&C::szUser, value(kKeyUser)},
                                       {&C::szPassword, value(kKeyPassword)},
                                       {&C::szLastTime, value(kKeyLastTime)},
                                       {&C::szModule, value(kKeyModule)},
                                       {&C::szPassword2, value(kKeyPassword2)},
                                       {&C::szShares, value(kKeyShares)},
                                       {&C::szApps, value(kKeyApps)},
                                   }});
}
