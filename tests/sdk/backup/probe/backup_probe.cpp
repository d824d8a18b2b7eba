// Runs backup set and rsync account operations inside a virtual appliance,
// as a started program (so that the preloaded library logs its fsyncs). One
// output line per command, "rc 0xCODE", into the file named first.
//
//   netset OLD NAME                 a network set (OLD "-" for none)
//   passwd OP OLD NEW SECRET        an rsync account change ("-" for null)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slib/backup.h"
#include "slib/err.h"

namespace {

const char *Arg(const char *sz)
{
    return std::strcmp(sz, "-") == 0 ? nullptr : sz;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) return 2;
    FILE *out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;
    for (int i = 2; i < argc;) {
        const std::string command = argv[i];
        int rc = 0;
        if (command == "netset" && i + 2 < argc) {
            VEMONETBKPCONF c{};
            c.szName = argv[i + 2];
            rc = VEMONetBkpConfSetOne(Arg(argv[i + 1]), &c);
            i += 3;
        } else if (command == "passwd" && i + 4 < argc) {
            rc = VEMONetBackupSetServerPasswd(Arg(argv[i + 2]), Arg(argv[i + 3]), Arg(argv[i + 4]),
                                              std::atoi(argv[i + 1]));
            i += 5;
        } else {
            std::fprintf(out, "bad command %s\n", argv[i]);
            std::fclose(out);
            return 2;
        }
        std::fprintf(out, "%d 0x%04X\n", rc, rc < 0 ? SLIBErrGet() : 0u);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
