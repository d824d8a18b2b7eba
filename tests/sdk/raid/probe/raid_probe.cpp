// For the RAID tests, a program of its own: the md requests are answered by
// the appliance's preloaded kernel shim, which only a program started inside
// the appliance gets.
//
// raid_probe PATH OUTFILE: asks raid_info_get about PATH and writes
//   "rc=<rc> err=<code>", then, with a record, one line of its fields and one
//   of its members (head first); else "no record".
// raid_probe --requests PATH OUTFILE: opens PATH and makes each md request
//   on it alone, one line each: "<request> rc=<rc> err=<code> <answer>".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "slib/err.h"
#include "slib/raid.h"

namespace {

void Query(const char *path, FILE *out)
{
    RAID_INFO sentinel{};
    RAID_INFO *info = &sentinel;
    const int rc = raid_info_get(path, &info);
    std::fprintf(out, "rc=%d err=0x%04X\n", rc, SLIBErrGet());
    if (info == &sentinel) {
        std::fprintf(out, "no record\n");
        return;
    }
    if (info == nullptr) {
        std::fprintf(out, "null record\n");
        return;
    }
    std::fprintf(out,
                 "number=%d letter=%d path=%s level=%d status=%d rebuild=%d/%d/%d device=%llu array=%llu "
                 "slots=%d\n",
                 info->arrayNumber, info->firstDiskLetter, info->szPath, info->level, info->status,
                 info->rebuild.state, info->rebuild.value1, info->rebuild.value2,
                 static_cast<unsigned long long>(info->deviceBytes), static_cast<unsigned long long>(info->arrayBytes),
                 info->raidDisks);
    std::fprintf(out, "disks=");
    for (const RAID_DISK *d = info->disks; d != nullptr; d = d->next) {
        std::fprintf(out, "%s%s:%d", d == info->disks ? "" : " ", d->szPath, d->state);
    }
    std::fprintf(out, "\n");
    raid_info_free(info);
}

void Requests(const char *path, FILE *out)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(out, "open failed\n");
        return;
    }
    RAID_ARRAY_INFO arrayInfo{};
    int rc = raid_ioctl_info(fd, &arrayInfo);
    std::fprintf(out, "info rc=%d err=0x%04X level=%d size=%d slots=%d\n", rc, SLIBErrGet(), arrayInfo.level,
                 arrayInfo.size, arrayInfo.raid_disks);
    uint64_t bytes = 77;
    rc = raid_ioctl_size(fd, &bytes);
    std::fprintf(out, "size rc=%d err=0x%04X bytes=%llu\n", rc, SLIBErrGet(), static_cast<unsigned long long>(bytes));
    RAID_REBUILD rebuild{5, 6, 7};
    rc = raid_rebuild_status_get(fd, &rebuild);
    std::fprintf(out, "rebuild rc=%d err=0x%04X state=%d/%d/%d\n", rc, SLIBErrGet(), rebuild.state, rebuild.value1,
                 rebuild.value2);
    close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool requests = argc == 4 && std::strcmp(argv[1], "--requests") == 0;
    if (argc != 3 && !requests) {
        std::fprintf(stderr, "usage: raid_probe [--requests] PATH OUTFILE\n");
        return 2;
    }
    const char *path = argv[argc - 2];
    FILE *out = std::fopen(argv[argc - 1], "w");
    if (out == nullptr) {
        return 2;
    }
    SLIBErrSetCode(SLIB_ERR_NONE);
    if (requests) {
        Requests(path, out);
    } else {
        Query(path, out);
    }
    return std::fclose(out) == 0 ? 0 : 2;
}
