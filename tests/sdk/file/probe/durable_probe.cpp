// Runs the library's durable writes as a program of a virtual appliance,
// where the preloaded library logs every fsync: the tests read from the
// call log what was synced, and in which order. One operation per run; it
// prints its outcome on one line.
//
//   durable_probe write PATH TEXT        slib::WriteFileDurably
//   durable_probe sync-file PATH         slib::SyncFile
//   durable_probe sync-dir PATH          slib::SyncDirectory
//   durable_probe rename FROM TO         slib::RenameDurably
//   durable_probe set FILE KEY VALUE     SLIBFileSetKeyValue ("%s=\"%s\"\n")
//   durable_probe remove FILE KEY        SLIBFileRemoveKey
//   durable_probe shrink CLASS LIMIT     VEMOLogChangeSize
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slib/durable.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/log.h"

namespace {

int Print(bool ok)
{
    if (ok) {
        std::printf("ok\n");
    } else {
        std::printf("fail errno=%d\n", errno);
    }
    return 0;
}

int PrintResult(int rc)
{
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
    if (op == "write" && argc == 4) return Print(slib::WriteFileDurably(argv[2], argv[3], std::strlen(argv[3])));
    if (op == "sync-file" && argc == 3) return Print(slib::SyncFile(argv[2]));
    if (op == "sync-dir" && argc == 3) return Print(slib::SyncDirectory(argv[2]));
    if (op == "rename" && argc == 4) {
        switch (slib::RenameDurably(argv[2], argv[3])) {
        case slib::RenameOutcome::kDone:
            std::printf("done\n");
            break;
        case slib::RenameOutcome::kNotRenamed:
            std::printf("not renamed errno=%d\n", errno);
            break;
        case slib::RenameOutcome::kDirectoryNotSynced:
            std::printf("directory not synced errno=%d\n", errno);
            break;
        }
        return 0;
    }
    if (op == "set" && argc == 5) return PrintResult(SLIBFileSetKeyValue(argv[2], argv[3], argv[4], "%s=\"%s\"\n"));
    if (op == "remove" && argc == 4) return PrintResult(SLIBFileRemoveKey(argv[2], argv[3]));
    if (op == "shrink" && argc == 4) return PrintResult(VEMOLogChangeSize(std::atoi(argv[3]), std::atoi(argv[2])));
    std::fprintf(stderr, "usage: durable_probe write|sync-file|sync-dir|rename|set|remove|shrink ARGS...\n");
    return 2;
}
