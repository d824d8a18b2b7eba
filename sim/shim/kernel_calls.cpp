// The appliance kernel's own system calls:
//   401 (pointer to a u32): the flash layout; bit 0 set = whole-flash layout.
//   405 (1 or 0): reserve or release the flash driver's buffer for a run.
// Their numbers are unused on this machine's kernel, which answers ENOSYS;
// inside a virtual appliance they answer as the root's settings say.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shim.h"

namespace vemosim {
namespace {

constexpr long kFlashLayoutCall = 401;
constexpr long kDriverBufferCall = 405;

void Fail(int err, long *result)
{
    errno = err;
    *result = -1;
}

void FlashLayout(const long *args, long *result)
{
    const Config &cfg = Settings();
    const int err = cfg.Outcome("whole_flash_call", 0);
    auto *word = reinterpret_cast<uint32_t *>(args[0]);
    if (err != 0) {
        Fail(err, result);
    } else if (word == nullptr) {
        Fail(EFAULT, result);
    } else {
        const char *whole = cfg.Get("whole_flash");
        *word = whole != nullptr && std::strcmp(whole, "yes") == 0 ? 1u : 0u;
        *result = 0;
    }
    if (*result == 0) {
        LogCall("syscall 401 = 0 layout=%u", *word);
    } else {
        LogCall("syscall 401 = -1 errno=%d", errno);
    }
}

void DriverBuffer(const long *args, long *result)
{
    const Config &cfg = Settings();
    const long what = args[0];
    int err = EINVAL;
    if (what == 1) {
        err = cfg.Outcome("driver_buffer", 0);
    } else if (what == 0) {
        // A kernel without the call lacks both halves of it; otherwise the
        // release succeeds unless the settings say more.
        err = cfg.Outcome("driver_buffer_release", cfg.Outcome("driver_buffer", 0) == ENOSYS ? ENOSYS : 0);
    }
    if (err != 0) {
        Fail(err, result);
        LogCall("syscall 405 %ld = -1 errno=%d", what, err);
    } else {
        *result = 0;
        LogCall("syscall 405 %ld = 0", what);
    }
}

}  // namespace

bool KernelCall(long number, const long *args, long *result)
{
    switch (number) {
    case kFlashLayoutCall:
        FlashLayout(args, result);
        return true;
    case kDriverBufferCall:
        DriverBuffer(args, result);
        return true;
    default:
        return false;
    }
}

}  // namespace vemosim
