// Runs one auto-block or FTP list operation as a program of a virtual
// appliance, where the preloaded library logs every fsync: the tests read
// from the call log what was synced, and in which order. It prints its
// outcome on one line.
//
//   autoblock_probe add IP                 VEMOAutoBlockIPAdd
//   autoblock_probe chroot-add NAME...     VEMOFTPAddChrootUser
//   autoblock_probe chroot-delete NAME...  VEMOFTPDeleteChrootUser
//   autoblock_probe deny-delete IP...      ConnSecurityDenyIPDelete
//   autoblock_probe hup                    VEMOAutoBlockServicesHup
#include <cstdio>
#include <string>

#include "slib/autoblock.h"
#include "slib/err.h"

namespace {

PSLIBSZLIST Names(int argc, char **argv)
{
    PSLIBSZLIST list = PslSLIBSzListAlloc(512);
    for (int i = 2; list != nullptr && i < argc; ++i) {
        if (SLIBSzListPush(&list, argv[i]) < 0) return nullptr;
    }
    return list;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string op = argc > 1 ? argv[1] : "";
    int rc = -1;
    if (op == "hup") {
        std::printf("signalled=%d\n", VEMOAutoBlockServicesHup());
        return 0;
    }
    if (op == "add" && argc == 3) {
        rc = VEMOAutoBlockIPAdd(argv[2]);
    } else if (op == "chroot-add" || op == "chroot-delete" || op == "deny-delete") {
        PSLIBSZLIST list = Names(argc, argv);
        if (list == nullptr) return 1;
        rc = op == "chroot-add"      ? VEMOFTPAddChrootUser(list)
             : op == "chroot-delete" ? VEMOFTPDeleteChrootUser(list)
                                     : ConnSecurityDenyIPDelete(list);
        SLIBSzListFree(list);
    } else {
        std::fprintf(stderr, "usage: autoblock_probe hup | add IP | chroot-add|chroot-delete|deny-delete ITEM...\n");
        return 2;
    }
    if (rc < 0) {
        std::printf("rc=%d err=0x%04X\n", rc, SLIBErrGet());
    } else {
        std::printf("rc=%d\n", rc);
    }
    return 0;
}
