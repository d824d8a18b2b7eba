// Runs a group change as a program of a virtual appliance, where the
// preloaded library logs every fsync: the tests read from the call log what
// the rewrite of the group files synced, and in which order. One change per
// run; it prints its outcome on one line.
//
//   group_probe create NAME          VEMOGroupSet(null, NAME, id -1, no members)
//   group_probe rename OLD NEW       VEMOGroupSet(OLD, NEW, id -1, no members)
#include <cstdio>
#include <string>

#include "slib/err.h"
#include "slib/group.h"

namespace {

int Set(const char *oldName, const char *name)
{
    std::string copy = name;
    char *none[] = {nullptr};
    VEMOGROUP group{};
    group.szName = copy.data();
    group.gid = -1;
    group.ppszMember = none;
    const int rc = VEMOGroupSet(oldName, &group);
    if (rc < 0) {
        std::printf("rc=%d err=0x%04X\n", rc, SLIBErrGet());
    } else {
        std::printf("rc=%d\n", rc);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "create" && argc == 3) return Set(nullptr, argv[2]);
    if (op == "rename" && argc == 4) return Set(argv[2], argv[3]);
    std::fprintf(stderr, "usage: group_probe create NAME | rename OLD NEW\n");
    return 2;
}
