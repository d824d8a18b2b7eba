// Lets go of the auto-block list's lock and descriptor.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "slib/autoblock.h"
#include "slib_module.h"

extern "C" void AutoBlockFileClose(int fd)
{
    if (fd < 0) return;
    if (::flock(fd, LOCK_UN) != 0) {
        SLIB_LOG("Fail to unlock autoblock file, errno=[%d/%m]", errno);
    }
    ::close(fd);
}
