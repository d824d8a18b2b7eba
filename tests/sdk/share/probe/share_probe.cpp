// Changes a share as the appliance's writers do, as a program of a virtual
// appliance, where the preloaded library logs every fsync: the tests read
// from the call log what the dump synced, and in which order. Prints its
// outcome on one line.
//
//   share_probe set NAME PATH   lock_smb exclusive, open, VEMOShareDBSet
//                               (created, or updated under its own name),
//                               VEMOShareDBDump, close, unlock
#include <cstdio>
#include <string>

#include "slib/err.h"
#include "slib/file.h"
#include "slib/share.h"

namespace {

std::string Rc(int rc)
{
    char text[32];
    if (rc < 0) {
        std::snprintf(text, sizeof text, "%d 0x%04X", rc, SLIBErrGet());
    } else {
        std::snprintf(text, sizeof text, "%d", rc);
    }
    return text;
}

int Set(const char *name, const char *path)
{
    if (ErrSLIBFileLock(SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        std::printf("lock %s\n", Rc(-1).c_str());
        return 0;
    }
    PVEMOBDB db = VEMOShareDBOpen();
    if (db == nullptr) {
        std::printf("open %s\n", Rc(-1).c_str());
        SLIBFileUnlock(SLIB_LOCK_SMB);
        return 0;
    }
    VEMOSHARE share{};
    share.szName = const_cast<char *>(name);
    share.szPath = const_cast<char *>(path);
    share.fType = VEMO_SHARE_GUEST_READ;
    share.browseable = 1;
    const std::string set = Rc(VEMOShareDBSet(db, name, &share));
    const std::string dump = Rc(VEMOShareDBDump(db));
    const std::string close = Rc(VEMOShareDBClose(db));
    SLIBFileUnlock(SLIB_LOCK_SMB);
    std::printf("set %s dump %s close %s\n", set.c_str(), dump.c_str(), close.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "set" && argc == 4) return Set(argv[2], argv[3]);
    std::fprintf(stderr, "usage: share_probe set NAME PATH\n");
    return 2;
}
