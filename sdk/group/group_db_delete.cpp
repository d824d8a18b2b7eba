// Removing a local group's records from the three stores. System groups
// (ids of 65535 and below) are part of the appliance and stay.
#include <cstring>

#include "group_internal.h"
#include "slib_module.h"

namespace {

// A record that is already gone is no failure.
bool DeleteIfThere(PVEMOBDB store, const std::string &key)
{
    if (VEMOBDbDelete(store, key.c_str(), static_cast<unsigned>(key.size() + 1)) == 0) return true;
    return SLIBErrGet() == SLIB_ERR_NOT_FOUND;
}

}  // namespace

extern "C" int VEMOGroupDBDelete(PVEMOGROUPDB pDb, const char *szKey)
{
    if (!slib::group::AllOpen(pDb) || szKey == nullptr || szKey[0] == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (std::strchr(szKey, '\\') != nullptr) {
        SLIB_LOG("Cannot delete not-local group. group name=[%s]", szKey);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::string key(szKey);
    std::string line;
    if (!slib::user::GetText(pDb->pGRPName, key, &line)) {
        if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_GROUP);
        return -1;
    }
    PVEMOGROUP raw = nullptr;
    const int unpacked = VEMOGroupDBUnpack(line.c_str(), &raw);
    const slib::group::UniqueGroup group(raw);
    if (unpacked != 0) {
        return -1;
    }
    if (static_cast<unsigned int>(group->gid) <= VEMO_GROUP_SYSTEM_GID_MAX) {
        SLIB_ERR_SET(SLIB_ERR_GROUP_SYSTEM);
        return -1;
    }
    if (!DeleteIfThere(pDb->pGRPGID, slib::group::GidKey(group->gid)) || !DeleteIfThere(pDb->pGRPName, key) ||
        !DeleteIfThere(pDb->pGRPDesc, key)) {
        return -1;
    }
    return 0;
}
