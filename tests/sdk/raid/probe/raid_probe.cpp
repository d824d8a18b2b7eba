// raid_probe PATH OUTFILE: asks raid_info_get about PATH and writes what it
// returned into OUTFILE, for the RAID tests. It is a program of its own
// because the md requests are answered by the appliance's preloaded kernel
// shim, which only a program started inside the appliance gets.
//
// OUTFILE: "rc=<rc> err=<code>", then, with a record, one line of its fields
// and one of its members (head first); else "no record".
#include <cstdio>

#include "slib/err.h"
#include "slib/raid.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: raid_probe PATH OUTFILE\n");
        return 2;
    }
    RAID_INFO sentinel{};
    RAID_INFO *info = &sentinel;
    const int rc = raid_info_get(argv[1], &info);
    FILE *out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        return 2;
    }
    std::fprintf(out, "rc=%d err=0x%04X\n", rc, SLIBErrGet());
    if (info == &sentinel) {
        std::fprintf(out, "no record\n");
    } else if (info == nullptr) {
        std::fprintf(out, "null record\n");
    } else {
        std::fprintf(out,
                     "number=%d letter=%d path=%s level=%d status=%d rebuild=%d/%d/%d device=%llu array=%llu "
                     "slots=%d\n",
                     info->arrayNumber, info->firstDiskLetter, info->szPath, info->level, info->status,
                     info->rebuild.state, info->rebuild.value1, info->rebuild.value2,
                     static_cast<unsigned long long>(info->deviceBytes),
                     static_cast<unsigned long long>(info->arrayBytes), info->raidDisks);
        std::fprintf(out, "disks=");
        for (const RAID_DISK *d = info->disks; d != nullptr; d = d->next) {
            std::fprintf(out, "%s%s:%d", d == info->disks ? "" : " ", d->szPath, d->state);
        }
        std::fprintf(out, "\n");
        raid_info_free(info);
    }
    return std::fclose(out) == 0 ? 0 : 2;
}
