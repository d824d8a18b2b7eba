// Writes one network backup set into "/etc/vemonetbkp.conf". Integers are
// written as whole decimal numbers, so -1, 10 and 123 read back as they were.
#include "backup_internal.h"
#include "slib/backup.h"
#include "slib_module.h"

namespace {

// Checks the ten string fields for line breaks, which would add keys or sets to the file. Null
// fields pass; the name must also be a valid set name.
bool Acceptable(const VEMONETBKPCONF &c)
{
    for (const char *sz : {c.szName, c.szServer, c.szServerAddr, c.szUser, c.szPassword, c.szLastTime, c.szModule,
                           c.szPassword2, c.szShares, c.szApps}) {
        if (!slib_backup::IsOneLine(sz)) return false;
    }
    return slib_backup::IsSetName(c.szName);
}

}  // namespace

extern "C" int VEMONetBkpConfSetOne(const char *szOldName, const VEMONETBKPCONF *pConf)
{
    using namespace slib_backup;
    // szOldName may be null or empty, which means a new set. It must not hold a line break.
    if (pConf == nullptr || !Acceptable(*pConf) || !IsOneLine(szOldName)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    SetWriter writer(SZF_NETBKP_CONF);
    // When the old section exists, its pairs are loaded first, so keys not written below are kept.
    if (writer.Begin(szOldName, pConf->szName) < 0) return -1;
    // Integers are written through PutInt with std::to_string, so a lastStatus of -1 is stored as
    // "-1" and IntOf reads it back as -1.
    const bool put = writer.PutInt(kKeyLastStatus, pConf->lastStatus) == 0 &&
                     writer.PutInt(kKeySsh, pConf->ssh) == 0 && writer.PutInt(kKeyBlockBkp, pConf->blockBkp) == 0 &&
                     writer.PutInt(kKeyIncrBkp, pConf->incrBkp) == 0 &&
                     writer.PutInt(kKeyServerType, pConf->serverType) == 0 &&
                     writer.Put(kKeyServer, pConf->szServer) == 0 &&
                     writer.Put(kKeyServerAddr, pConf->szServerAddr) == 0 &&
                     writer.Put(kKeyUser, pConf->szUser) == 0 && writer.Put(kKeyPassword, pConf->szPassword) == 0 &&
                     writer.Put(kKeyLastTime, pConf->szLastTime) == 0 &&
                     writer.Put(kKeyModule, pConf->szModule) == 0 &&
                     writer.Put(kKeyPassword2, pConf->szPassword2) == 0 &&
                     writer.Put(kKeyShares, pConf->szShares) == 0 && writer.Put(kKeyApps, pConf->szApps) == 0;
    // A failed Put returns before Commit, so the file is never written with only part of the set.
    if (!put) return -1;
    // Commit returns -1 when the old section vanished after it was read, or when a new set's name
    // already exists in the file.
    return writer.Commit();
}
