// Inside libvemosim.so: what the hooks of shim.cpp hand to the modules that
// simulate the appliance kernel's pieces, one module per device family.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include "config.h"

namespace vemosim {

// The C library's function name, the next one after this library's own,
// looked up once and kept in *slot (any thread may be first).
template <typename Fn>
Fn Real(Fn *slot, const char *name)
{
    Fn fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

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

// The power cut and the files (power.cpp). PowerRecording: this run records
// its durability points (the settings ask for it or for a cut). Each of the
// others returns at once in a run that does not.
bool PowerRecording();
// After a successful fsync or fdatasync (call) of fd, which leads to path
// inside the appliance (shown: the same, escaped for a log line). May cut
// the power instead, when this is the point the settings name.
void DurabilityPoint(const char *call, int fd, const char *path, const char *shown);
// sync() or syncfs(): everything of the writable trees.
void SyncPoint(const char *call);
// Before a program opens path (relative to dirfd) with flags: a file the run
// found keeps its power-on bytes for a cut, taken at the first write-open.
void BeforeWriteOpen(int dirfd, const char *path, int flags);
// The same before path (relative to dirfd) is removed or renamed over.
void BeforeRemove(int dirfd, const char *path);
// After an open that gave fd: one with O_SYNC or O_DSYNC for writing is
// durable at the process's points and at its close.
void AfterOpen(int fd, int flags);
void BeforeClose(int fd);
// The power fails: logged in the call log, the cut recorded for the host,
// every process of the appliance killed.
[[noreturn]] void PowerCut(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vemosim
