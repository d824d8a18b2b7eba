// Creating, updating or renaming a share in the store. The record is made
// and checked whole before the store changes, so a refused share leaves
// the store, and the share it would have replaced, as they were.
#include <cstring>

#include "owner/owner.h"
#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

namespace {

bool HoldsLineBreak(const char *text)
{
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// Text that would reach smb.conf as it is: a line break would start a line
// of its own there, and a double quote would end the quoted comment early.
bool WritesWholeLines(const VEMOSHARE *share)
{
    return !HoldsLineBreak(share->szComment) && !HoldsLineBreak(share->szPath) &&
           !HoldsLineBreak(share->szInvalidUsers) && !HoldsLineBreak(share->szWriteList) &&
           !HoldsLineBreak(share->szReadList) &&
           (share->szComment == nullptr || std::strchr(share->szComment, '"') == nullptr);
}

}  // namespace

int SetShare(PVEMOBDB pDb, const char *szOldName, const VEMOSHARE *pShare)
{
    if (pDb == nullptr || pShare == nullptr || pShare->szName == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string key;
    if (!ShareKey(pShare->szName, &key)) {
        return -1;
    }
    std::string oldKey;
    if (szOldName != nullptr && !ShareKey(szOldName, &oldKey)) {
        return -1;
    }
    const UniqueShare share(VEMOShareAlloc(pShare));
    if (!share) {
        return -1;
    }
    void *raw = nullptr;
    unsigned int cbRecord = 0;
    const int packed = VEMOShareDBPack(share.get(), &raw, &cbRecord);
    const owner::UniqueMalloc<void> record(raw);
    if (packed != 0) {
        return -1;
    }
    // A new name must be free: a create never replaces a share, nor does a
    // rename take the name of another one.
    const bool renamed = szOldName != nullptr && oldKey != key;
    if (szOldName == nullptr || renamed) {
        const int exists = VEMOShareDBCheckExists(pDb, key.c_str(), static_cast<int>(key.size()));
        if (exists != 0) {
            if (exists == 1) SLIB_ERR_SET(SLIB_ERR_SHARE_EXISTS);
            return -1;
        }
    }
    if (VEMOBDbSet(pDb, key.c_str(), static_cast<unsigned int>(key.size() + 1), record.get(), cbRecord) != 0) {
        return -1;
    }
    // The old record goes once the new one is in: a failure here never
    // loses the share. An old name that is not there is no failure.
    if (renamed && VEMOBDbDelete(pDb, oldKey.c_str(), static_cast<unsigned int>(oldKey.size() + 1)) != 0 &&
        SLIBErrGet() != SLIB_ERR_NOT_FOUND) {
        return -1;
    }
    return 0;
}

}  // namespace slib::share

extern "C" int VEMOShareDBSet(PVEMOBDB pDb, const char *szOldName, const VEMOSHARE *pShare)
{
    if (pShare == nullptr || !slib::share::WritesWholeLines(pShare)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A type the dump cannot write would fail every later dump.
    char guestOk[4];
    char writeable[4];
    if (slib::share::ShareFTypeSetToConf(pShare->fType, guestOk, sizeof guestOk, writeable, sizeof writeable) != 0) {
        return -1;
    }
    return slib::share::SetShare(pDb, szOldName, pShare);
}
