// Inside libvemosim.so: what the hooks of shim.cpp hand to the modules that
// simulate the appliance kernel's pieces, one module per device family.
#pragma once

#include <sys/stat.h>

#include "config.h"

namespace vemosim {

// This root's settings, read once when the library is loaded.
const Config &Settings();

// Appends one line to the call log of the root (if the root keeps one),
// prefixed with the program's name. Leaves errno as it was.
void LogCall(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The appliance's own system calls. True when number is one of them; then
// *result is the call's result and errno is set as the kernel would.
bool KernelCall(long number, const long *args, long *result);

// A family of simulated devices: files of the root that stand for device
// nodes the appliance has and this machine lacks.
struct DeviceFamily {
    const char *name;
    // The unit whose device file is the open file st describes, or -1.
    int (*find)(const struct stat &st);
    // Answers request on that unit; false passes the request to this
    // machine's kernel. On true, *result and errno are the answer.
    bool (*ioctl)(int unit, unsigned long request, void *arg, int *result);
};

// The md (software RAID) arrays "/dev/mdN".
extern const DeviceFamily kMdFamily;
// The MTD flash devices "/dev/mtd0".."/dev/mtd7" (mtd_device.cpp, which also
// serves their reads and writes).
extern const DeviceFamily kMtdFamily;

// The bonding driver's files and flags and the Ethernet links' speed
// (net_stand_in.cpp). NetIoctl answers a request on a socket (false passes
// it on); NetOpen serves the paths the stand-in answers (false: not one of
// them; on true *fd is the descriptor, or -1 with errno).
bool NetIoctl(int fd, unsigned long request, void *arg, int *result);
bool NetOpen(const char *path, int flags, int *fd);

// This machine's kernel's answer to an ioctl, past the hook.
int RealIoctlCall(int fd, unsigned long request, void *arg);

// True when st is the file at path (same device and inode).
bool SameFile(const struct stat &st, const char *path);

}  // namespace vemosim
