// Writes a run of bytes to an event log file at its current offset.
#include <unistd.h>

#include <cerrno>

#include "slib_module.h"
#include "slib/log.h"

extern "C" int VEMOLogWriteByte(int fd, const void *pBytes, int count)
{
    if (count < 0 || (pBytes == nullptr && count > 0)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // A short write is not an error of the file: keep going until every byte
    // is out, so a ring record is never left half written without a report.
    const auto *p = static_cast<const unsigned char *>(pBytes);
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            syslog(LOG_ERR, "VEMOLogWriteByte(): write() error!, input count is [%d]", count);
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}
