// Removing one local account's records from the five stores. The
// appliance's own accounts stay.
#include <cstdlib>
#include <cstring>

#include "slib_module.h"
#include "user_write_internal.h"

namespace {

// A record that is already gone is no failure.
bool DeleteIfThere(PVEMOBDB store, const std::string &key)
{
    if (VEMOBDbDelete(store, key.c_str(), static_cast<unsigned>(key.size() + 1)) == 0) return true;
    return SLIBErrGet() == SLIB_ERR_NOT_FOUND;
}

}  // namespace

extern "C" int VEMOUserDBDelete(PVEMOUSERDB pDb, const char *szKey)
{
    if (!slib::user::AllOpen(pDb) || szKey == nullptr || szKey[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string key(szKey);
    std::string line;
    if (!slib::user::GetText(pDb->pPWDName, key, &line)) {
        if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_USER);
        return -1;
    }
    PSLIBSZLIST rawFields = nullptr;
    if (VEMOUserDBUnpack(line.c_str(), &rawFields) != 0) {
        return -1;
    }
    const slib::user::UniqueList fields(rawFields);
    const long uid = std::atol(SLIBSzListGet(fields.get(), 2));
    // Compared unsigned: an id of -1 (a domain member) is no system account,
    // but the domain's accounts are never written here either.
    if (std::strchr(SLIBSzListGet(fields.get(), 0), '\\') != nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (uid <= slib::user::SystemUidMax()) {
        SLIB_ERR_SET(SLIB_ERR_USER_SYSTEM);
        return -1;
    }
    if (!slib::user::InvalidateSyncTime(pDb)) {
        return -1;
    }
    // Only this name's index record: another name may share the id.
    if (!slib::user::DeleteUidRecord(pDb->pPWDUID, uid, key) || !DeleteIfThere(pDb->pPWDName, key) ||
        !DeleteIfThere(pDb->pPWDSMB, key) || !DeleteIfThere(pDb->pPWDVemoser, key) ||
        !DeleteIfThere(pDb->pPWDShadow, key)) {
        return -1;
    }
    return 0;
}
