// One group by name, read under the shared account locks: a build of the
// group cache reads the user database, so lock_pw is held with lock_gr.
#include "group_internal.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int VEMOGroupGet(const char *szName, PVEMOGROUP *ppGroup)
{
    if (szName == nullptr || szName[0] == '\0' || ppGroup == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string key;
    if (!slib::user::UpperKey(szName, slib::group::kKeyBufLookup, &key)) {
        SLIB_LOG("SLIBUnicodeUTF8StrUpper failed, str=%s.", szName);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::group::Locks locks(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SHARED);
    if (!locks.held()) {
        return -1;
    }
    slib::group::UniqueDb db(VEMOGroupDBOpen());
    if (!db) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    std::string line;
    int rc = 0;
    if (!slib::user::GetText(db->pGRPName, key, &line)) {
        if (SLIBErrGet() == SLIB_ERR_NOT_FOUND) SLIB_ERR_SET(SLIB_ERR_NO_SUCH_GROUP);
        rc = -1;
    } else if (VEMOGroupDBUnpack(line.c_str(), ppGroup) != 0) {
        SLIB_LOG("VEMOGroupDBUnpack failed. vemoerr=0x%04X", SLIBErrGet());
        rc = -1;
    }
    {
        // A reader wrote nothing: what its close reports changes no answer.
        const slib::ErrnoKept keep;
        const unsigned int code = SLIBErrGet();
        (void)VEMOGroupDBClose(db.release());
        SLIBErrSetCode(code);
    }
    if (!locks.Release()) {
        return -1;
    }
    return rc;
}
