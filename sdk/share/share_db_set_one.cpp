// Storing one section the build collected.
#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

// Stores one section the build collected: a reserved section as its line list under its name, a
// share section as a share made from its keys and checked against the account databases, which are
// first opened by the first share section that gets this far. A section of another type, or one
// with no lines or no keys, fails with its own error code, and SetShare refuses a share whose name
// is already stored.
int ShareDBSetOne(PVEMOBDB pDb, const Section &section, AccountDbs &dbs)
{
    if (section.type == VEMO_SHARE_SECTION_RESERVED) {
        if (!section.lines || section.lines->nItem == 0) {
            SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
            return -1;
        }
        if (VEMOListDBSet(pDb, section.name.c_str(), section.lines.get()) != 0) {
            SLIB_LOG("VEMOListDBSet [%s] failed. vemoerr=0x%04X", section.name.c_str(), SLIBErrGet());
            return -1;
        }
        return 0;
    }
    if (section.type != VEMO_SHARE_SECTION_SHARE) {
        SLIB_ERR_SET(SLIB_ERR_SECTION_TYPE);
        SLIB_LOG("section type is unexpected! iSecType=%d", section.type);
        return -1;
    }
    // A section without a single key stores nothing.
    if (!section.keys || section.keys->nItem == 0) {
        SLIB_ERR_SET(SLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (!dbs.Open()) {
        return -1;
    }
    const UniqueShare share(ShareAllocFromConf(section.name.c_str(), section.keys.get(), dbs));
    if (!share) {
        SLIB_LOG("ShareAllocFromConf [%s] failed. vemoerr=0x%04X", section.name.c_str(), SLIBErrGet());
        return -1;
    }
    if (SetShare(pDb, nullptr, share.get()) != 0) {
        SLIB_LOG("VEMOShareDBSet failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    return 0;
}

}  // namespace slib::share
