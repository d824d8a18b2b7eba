// Records which version of each group file the stores were built from. The
// dump passes the streams it has just written, so that the times are those
// of the files it renamed into place, not of whatever is there by now.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "group_internal.h"
#include "owner/owner.h"
#include "slib_module.h"

namespace {

// The modification time of a given stream, or of the file opened here.
bool MtimeOf(std::FILE *given, const char *path, time_t *mtime)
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
    struct stat st{};
    if (fstat(fileno(fp), &st) != 0) {
        SLIB_LOG("stat [%s] failed!! errno=%d/%m", path, errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return false;
    }
    *mtime = st.st_mtime;
    return true;
}

}  // namespace

extern "C" int VEMOGroupDbConfSyncTimeSet(PVEMOGROUPDB pDb, FILE *pGroup, FILE *pGroupDesc)
{
    if (!slib::group::AllOpen(pDb)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    time_t groupTime = 0;
    time_t descTime = 0;
    if (!MtimeOf(pGroup, SZF_GROUP, &groupTime) || !MtimeOf(pGroupDesc, SZF_GROUP_DESC, &descTime)) {
        return -1;
    }
    const struct {
        PVEMOBDB store;
        time_t time;
    } syncs[] = {{pDb->pGRPGID, groupTime}, {pDb->pGRPName, groupTime}, {pDb->pGRPDesc, descTime}};
    for (const auto &s : syncs) {
        if (VEMOBDbConfSyncTimeSet(s.store, s.time) != 0) {
            SLIB_LOG("VEMOBDbConfSyncTimeSet() failed!! vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
    }
    return 0;
}
