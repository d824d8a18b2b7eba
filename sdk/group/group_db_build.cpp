// Filling a new group set from the group files. The order matters: the gid
// index must hold the group records before the next free id is derived
// from it.
#include "group_internal.h"
#include "slib_module.h"

extern "C" int VEMOGroupDBBuild(PVEMOGROUPDB pDb)
{
    if (!slib::group::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (slib::group::GroupDBGroupBuild(pDb) != 0) {
        SLIB_LOG("GroupDBGroupBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (slib::group::GroupDBNextGidBuild(pDb) != 0) {
        SLIB_LOG("GroupDBNextGidBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (slib::group::GroupDBDomainBuild(pDb->pGRPName) != 0) {
        SLIB_LOG("GroupDBDomainBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        slib::user::ReportDomainBuildFailure();
    }
    if (slib::group::GroupDBDescBuild(pDb->pGRPDesc) != 0) {
        SLIB_LOG("GroupDBDescBuild() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (VEMOGroupDbConfSyncTimeSet(pDb, nullptr, nullptr) != 0) {
        SLIB_LOG("GroupDbConfSyncTimeSet() failed! vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}
