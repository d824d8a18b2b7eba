// A local backup set's record from its name and keys.
#include "backup_internal.h"
#include "slib/backup.h"
#include "slib_module.h"

// Builds a local set's record as one heap block that is released with free(). Returns null for a
// missing name or hash, or when memory runs out.
extern "C" VEMOLOCALBKPCONF *VEMOLocalBkpConfAlloc(const char *szName, const SLIBSZHASH *pHash)
{
    using namespace slib_backup;
    if (szName == nullptr || *szName == '\0' || pHash == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    VEMOLOCALBKPCONF base{};
    // A missing or unknown dest_type gives -1; for example, "usb" gives 1.
    base.destType = DestTypeOf(SzSLIBSzHashGetValue(pHash, kKeyDestType));
    // A missing incrbkp gives 0. Text that is not a number also gives 0, because strtol reads no
    // digits.
    base.incrBkp = IntOf(pHash, kKeyIncrBkp, 0);
    using C = VEMOLOCALBKPCONF;
    const auto value = [pHash](const char *szKey) { return SzSLIBSzHashGetValue(pHash, szKey); };
    // Every missing key is copied as "", so no string field of the record is null.
    return PackRecord<C, 7>(base, {{
                                      {&C::szName, szName},
                                      {&C::szDestId, value(kKeyDestId)},
                                      {&C::szDestShare, value(kKeyDestShare)},
                                      {&C::szShares, value(kKeyShares)},
                                      {&C::szApps, value(kKeyApps)},
                                      {&C::szLastTime, value(kKeyLastTime)},
                                      {&C::szLastResult, value(kKeyLastResult)},
                                  }});
}
