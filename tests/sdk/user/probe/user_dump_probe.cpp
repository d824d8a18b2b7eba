// Rewrites the four account files from the user cache as a program of a
// virtual appliance, where the preloaded library logs every fsync and can
// make one fail: the tests read from the call log what the dump synced. It
// prints its outcome on one line.
//
//   user_dump_probe    VEMOUserDBOpen, VEMOUserDBDump, VEMOUserDBClose
#include <cstdio>

#include "slib/err.h"
#include "slib/user.h"

int main(int argc, char **)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: user_dump_probe\n");
        return 2;
    }
    PVEMOUSERDB db = VEMOUserDBOpen();
    if (db == nullptr) {
        std::printf("open err=0x%04X\n", SLIBErrGet());
        return 0;
    }
    const int rc = VEMOUserDBDump(db);
    const unsigned int err = SLIBErrGet();
    VEMOUserDBClose(db);
    if (rc < 0) {
        std::printf("rc=%d err=0x%04X\n", rc, err);
    } else {
        std::printf("rc=%d\n", rc);
    }
    return 0;
}
