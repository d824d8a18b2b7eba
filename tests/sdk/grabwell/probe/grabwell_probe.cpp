// Signals the download scheduler as a program of its own inside a virtual
// appliance, so that it can stand where the scheduler's pid file points.
//
//   grabwell_probe signal N
//
// Prints "rc=R".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "slib/grabwell.h"

int main(int argc, char **argv)
{
    if (argc != 3 || std::strcmp(argv[1], "signal") != 0) {
        std::fprintf(stderr, "usage: grabwell_probe signal N\n");
        return 2;
    }
    std::printf("rc=%d\n", VEMOGrabwellSchedulerSignal(std::atoi(argv[2])));
    return 0;
}
