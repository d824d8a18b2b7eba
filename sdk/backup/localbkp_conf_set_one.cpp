// Writes one local backup set into "/etc/vemolocalbkp.conf". A destination
// type without a text of its own is written as the empty text (it reads
// back as -1).
#include "backup_internal.h"
#include "slib/backup.h"
#include "slib_module.h"

namespace {

// Null fields pass, since IsOneLine accepts null. The name must also read back unchanged as a
// section header.
bool Acceptable(const VEMOLOCALBKPCONF &c)
{
    for (const char *sz :
         {c.szName, c.szDestId, c.szDestShare, c.szShares, c.szApps, c.szLastTime, c.szLastResult}) {
        if (!slib_backup::IsOneLine(sz)) return false;
    }
    return slib_backup::IsSetName(c.szName);
}

}  // namespace

extern "C" int VEMOLocalBkpConfSetOne(const char *szOldName, const VEMOLOCALBKPCONF *pConf)
{
    using namespace slib_backup;
    // szOldName may be null or empty, which means a new set. It is matched against headers, so it
    // must not hold a line break.
    if (pConf == nullptr || !Acceptable(*pConf) || !IsOneLine(szOldName)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    SetWriter writer(SZF_LOCALBKP_CONF);
    // Begin loads the old section's pairs when that section is there, so keys this record does not
    // name are kept.
    if (writer.Begin(szOldName, pConf->szName) < 0) return -1;
    // The chain stops at the first failing Put. A null string field is written as "".
    const bool put = writer.Put(kKeyDestType, DestTypeText(pConf->destType)) == 0 &&
                     writer.PutInt(kKeyIncrBkp, pConf->incrBkp) == 0 &&
                     writer.Put(kKeyDestId, pConf->szDestId) == 0 &&
                     writer.Put(kKeyDestShare, pConf->szDestShare) == 0 &&
                     writer.Put(kKeyShares, pConf->szShares) == 0 && writer.Put(kKeyApps, pConf->szApps) == 0 &&
                     writer.Put(kKeyLastTime, pConf->szLastTime) == 0 &&
                     writer.Put(kKeyLastResult, pConf->szLastResult) == 0;
    // Only Commit touches the file, so a failed Put leaves the file unchanged.
    if (!put) return -1;
    // Commit rewrites the old section under pConf->szName, or appends a new section. It returns -1
    // when the old section vanished or the name already exists.
    return writer.Commit();
}
