// The thin layer over the MTD devices: every operation opens the device,
// issues its request and closes it again.
#include "vemo_mtd.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "owner/owner.h"
#include "updt_log.h"

namespace {

// Adds O_CLOEXEC so the descriptor is not inherited by programs started through exec; the returned
// UniqueFd closes it on every return path of the callers.
owner::UniqueFd OpenDevice(const char *path, int flags)
{
    return owner::UniqueFd(::open(path, flags | O_CLOEXEC));
}

// Whole-partition erase/lock/unlock: MEMGETINFO for the size, then the request.
int WholePartitionRequest(const char *func, const char *szDevice, unsigned long request, const char *what)
{
    const owner::UniqueFd dev = OpenDevice(szDevice, O_RDWR);
    if (!dev) {
        UPDT_LOG_AS(func, "fail to open mtd device %s, errno = %d", szDevice, errno);
        return -1;
    }
    VEMO_MTD_INFO info{};
    if (ioctl(dev.get(), VEMO_MEMGETINFO, &info) != 0) {
        UPDT_LOG_AS(func, "Could not get MTD device info for %s, errno = %d", szDevice, errno);
        return -1;
    }
    // The range runs from offset 0 over info.size bytes, so the request covers the whole
    // partition: a partition of size 0x20000 gets start 0 and length 0x20000.
    VEMO_ERASE_INFO range{0, info.size};
    if (ioctl(dev.get(), request, &range) != 0) {
        UPDT_LOG_TEXT("Could not %s MTD device: %s, errno = %d\n", what, szDevice, errno);
        return -1;
    }
    return 0;
}

}  // namespace

// Reads four bytes at off as one big-endian word, as the directory stores them: bytes 12 34 56 78
// give 0x12345678. There is no bounds check, so off + 3 must lie inside the buffer.
uint32_t FISGetU32(const unsigned char *p, int off)
{
    return (uint32_t{p[off]} << 24) | (uint32_t{p[off + 1]} << 16) | (uint32_t{p[off + 2]} << 8) | p[off + 3];
}

// Inverse of FISGetU32: writes the most significant byte first, so FISGetU32 on the same offset
// returns v.
void FISPutU32(unsigned char *p, int off, uint32_t v)
{
    p[off] = static_cast<unsigned char>(v >> 24);
    p[off + 1] = static_cast<unsigned char>(v >> 16);
    p[off + 2] = static_cast<unsigned char>(v >> 8);
    p[off + 3] = static_cast<unsigned char>(v);
}

// cbInfo must hold at least the 32-byte VEMO_MTD_INFO; the whole buffer is zeroed before the
// request, so any bytes past the first 32 stay zero.
int VEMOMTDGetDeviceInfo(const char *szDevice, void *pInfo, int cbInfo)
{
    if (szDevice == nullptr || pInfo == nullptr || cbInfo < static_cast<int>(sizeof(VEMO_MTD_INFO))) {
        UPDT_LOG("parameter error");
        return -1;
    }
    std::memset(pInfo, 0, static_cast<size_t>(cbInfo));
    const owner::UniqueFd dev = OpenDevice(szDevice, O_RDONLY);
    if (!dev) {
        UPDT_LOG("fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (ioctl(dev.get(), VEMO_MEMGETINFO, pInfo) != 0) {
        UPDT_LOG("fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}

int VEMOMTDErasePartition(const char *szDevice)
{
    if (szDevice == nullptr) {
        UPDT_LOG("parameter error");
        return -1;
    }
    return WholePartitionRequest(__func__, szDevice, VEMO_MEMERASE, "erase");
}

int VEMOMTDILock(const char *szDevice, int lock)
{
    if (szDevice == nullptr) {
        UPDT_LOG("parameter error");
        return -1;
    }
    // Only lock == 1 locks; any other value, not just 0, unlocks.
    return WholePartitionRequest(__func__, szDevice, lock == 1 ? VEMO_MEMLOCK : VEMO_MEMUNLOCK, "lock/unlock");
}

int VEMOMTDLockPartition(const char *szDevice)
{
    return VEMOMTDILock(szDevice, 1);
}

int VEMOMTDUnlockPartition(const char *szDevice)
{
    return VEMOMTDILock(szDevice, 0);
}

// Reads 256-byte directory entries from the start of the device until one whose first byte is
// 0xFF. With pBuf null it only counts them; otherwise it copies each one. For example, three
// entries followed by a 0xFF entry return 3 and set *pcbDir to 768, while a cbBuf of 512 fails at
// the third entry. *pcbDir is set only on success.
int VEMOMTDGetPartitionInfo(const char *szDevice, void *pBuf, int cbBuf, int *pcbDir)
{
    if (szDevice == nullptr || pcbDir == nullptr || (pBuf != nullptr && cbBuf <= 0)) {
        UPDT_LOG("parameter error");
        return -1;
    }
    const owner::UniqueFd dev = OpenDevice(szDevice, O_RDONLY);
    if (!dev) {
        UPDT_LOG("fail to open mtd device, errno = %d", errno);
        return -1;
    }
    unsigned char entry[FIS_ENTRY_SIZE];
    int count = 0;
    for (;;) {
        std::memset(entry, 0, sizeof entry);
        const ssize_t n = ::read(dev.get(), entry, sizeof entry);
        // A short read fails the whole call, so a device that ends before a 0xFF entry returns -1
        // rather than a partial count.
        if (n != static_cast<ssize_t>(sizeof entry)) {
            UPDT_LOG("failed to read from %s(errno = %d)", szDevice, errno);
            return -1;
        }
        if (entry[0] == 0xFF) break;
        ++count;
        if (pBuf != nullptr) {
            // The product is taken as long so that the comparison with cbBuf cannot overflow int.
            if (static_cast<long>(count) * FIS_ENTRY_SIZE > cbBuf) {
                UPDT_LOG("not enough memory");
                return -1;
            }
            std::memcpy(static_cast<unsigned char *>(pBuf) + (count - 1) * FIS_ENTRY_SIZE, entry, sizeof entry);
        }
    }
    *pcbDir = count * FIS_ENTRY_SIZE;
    return count;
}

int VEMOMTDModifyPartitionSize(const char *szDevice, uint32_t start, uint32_t length)
{
    if (szDevice == nullptr) {
        UPDT_LOG("parameter error");
        return -1;
    }
    const owner::UniqueFd dev = OpenDevice(szDevice, O_RDWR);
    if (!dev) {
        UPDT_LOG("fail to open mtd device %s, errno = %d", szDevice, errno);
        return -1;
    }
    PARTITION_SIZE_INFO info{start, length};
    if (ioctl(dev.get(), VEMO_MEMSETPARTSIZE, &info) != 0) {
        UPDT_LOG_TEXT("Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}

int VEMOMTDModifyFISEntry(const char *szDevice, const FIS_ENTRY_INFO *pEntry)
{
    if (szDevice == nullptr || pEntry == nullptr) {
        UPDT_LOG("parameter error");
        return -1;
    }
    const owner::UniqueFd dev = OpenDevice(szDevice, O_RDWR);
    if (!dev) {
        UPDT_LOG("fail to open mtd device %s, errno = %d", szDevice, errno);
        return -1;
    }
    // Copies the entry because the ioctl takes a writable pointer while the caller's entry is
    // const.
    FIS_ENTRY_INFO info = *pEntry;
    if (ioctl(dev.get(), VEMO_MEMSETFISENTRY, &info) != 0) {
        UPDT_LOG_FN("Failed to set the mtd info of %s by ioctl, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}

int VEMOMTDIsMSys(void)
{
    uint32_t layout = 0;
    // A failing system call is reported as 0, the same as a layout whose bit 0 is clear.
    if (::syscall(VEMO_SYSCALL_FLASH_LAYOUT, &layout) != 0) return 0;
    return (layout & 1) ? 1 : 0;
}

int VEMOMTDDriverBuffer(int reserve)
{
    // Any nonzero result from the call becomes -1, leaving errno as the call set it.
    return ::syscall(VEMO_SYSCALL_DRIVER_BUFFER, reserve) == 0 ? 0 : -1;
}
