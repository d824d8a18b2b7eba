// sim/probe: asks the appliance kernel's simulated pieces what the product
// asks them, and prints the answers one line each. Tests run it inside a
// root, where the preloaded library answers; outside a root this machine's
// kernel answers (ENOSYS, ENOTTY).
//
//   probe layout            system call 401: "rc=R errno=E word=W"
//   probe buffer ARG        system call 405 with ARG: "rc=R errno=E"
//   probe pid               system call getpid passed through: "same" or "differs"
//   probe md PATH           the md requests on PATH, one line each
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct SyncStatus {
    int32_t active;
    int32_t value1;
    int32_t value2;
};
constexpr unsigned long kGetSyncStatus = _IOR(MD_MAJOR, 0x60, SyncStatus);

int Md(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("open rc=-1 errno=%d\n", errno);
        return 1;
    }
    mdu_array_info_t info{};
    errno = 0;
    int rc = ::ioctl(fd, GET_ARRAY_INFO, &info);
    std::printf("GET_ARRAY_INFO rc=%d errno=%d level=%d size=%d nr_disks=%d raid_disks=%d md_minor=%d\n", rc,
                rc == 0 ? 0 : errno, info.level, info.size, info.nr_disks, info.raid_disks, info.md_minor);
    uint64_t bytes = 0;
    rc = ::ioctl(fd, BLKGETSIZE64, &bytes);
    std::printf("BLKGETSIZE64 rc=%d errno=%d bytes=%llu\n", rc, rc == 0 ? 0 : errno,
                static_cast<unsigned long long>(bytes));
    SyncStatus sync{};
    rc = ::ioctl(fd, kGetSyncStatus, &sync);
    std::printf("GET_SYNC_STATUS rc=%d errno=%d active=%d value1=%d value2=%d\n", rc, rc == 0 ? 0 : errno,
                sync.active, sync.value1, sync.value2);
    // A request the appliance's kernel does not add: this machine answers it.
    int pending = -1;
    rc = ::ioctl(fd, FIONREAD, &pending);
    std::printf("FIONREAD rc=%d errno=%d value=%d\n", rc, rc == 0 ? 0 : errno, pending);
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "layout" && argc == 2) {
        uint32_t word = 0xdeadbeef;
        const long rc = ::syscall(401, &word);
        std::printf("rc=%ld errno=%d word=%u\n", rc, rc == 0 ? 0 : errno, word);
        return 0;
    }
    if (what == "buffer" && argc == 3) {
        const long rc = ::syscall(405, std::atol(argv[2]));
        std::printf("rc=%ld errno=%d\n", rc, rc == 0 ? 0 : errno);
        return 0;
    }
    if (what == "pid" && argc == 2) {
        std::printf("%s\n", ::syscall(SYS_getpid) == ::getpid() ? "same" : "differs");
        return 0;
    }
    if (what == "md" && argc == 3) return Md(argv[2]);
    std::fprintf(stderr, "usage: probe layout | buffer ARG | pid | md PATH\n");
    return 2;
}
