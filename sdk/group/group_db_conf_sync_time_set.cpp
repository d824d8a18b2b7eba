// Records which version of each group file the stores were built from. The
// dump passes the streams it has just written, so that what is recorded is
// the state of the files it renamed into place, not of whatever is there by
// now.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "bdb_internal.h"
#include "group_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

// The state of a given stream's file, or of the file opened here.
bool StatOf(std::FILE *given, const char *path, struct stat *st)
{
    owner::UniqueFile opened;
    std::FILE *fp = given;
    if (fp == nullptr) {
        opened.reset(std::fopen(path, "re"));
        if (!opened) {
            SLIB_LOG("fopen(%s) failed. errno=%d/%m", path, errno);
            SLIB_ERR_SET(SLIB_ERR_OPEN);
            return false;
        }
        fp = opened.get();
    }
    if (fstat(fileno(fp), st) != 0) {
        SLIB_LOG("stat [%s] failed!! errno=%d/%m", path, errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int VEMOGroupDbConfSyncTimeSet(PVEMOGROUPDB pDb, FILE *pGroup, FILE *pGroupDesc)
{
    if (!slib::group::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat group{};
    struct stat desc{};
    if (!StatOf(pGroup, SZF_GROUP, &group) || !StatOf(pGroupDesc, SZF_GROUP_DESC, &desc)) {
        return -1;
    }
    const struct {
        PVEMOBDB store;
        const struct stat &file;
    } syncs[] = {{pDb->pGRPGID, group}, {pDb->pGRPName, group}, {pDb->pGRPDesc, desc}};
    for (const auto &s : syncs) {
        if (slib::bdb::SyncVersionSet(s.store, s.file) != 0) {
            SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    return 0;
}
