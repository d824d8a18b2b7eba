// The MTD flash devices "/dev/mtd0".."/dev/mtd7": plain, empty files of the
// root whose reads, writes, seeks and requests are served from the root's
// flash image (flash_layout.h). What a program sees is what the appliance's
// kernel shows:
//   - read/write move the descriptor's own offset; reads stop at the end of
//     the partition, a write is cut there and one that starts there fails
//     with ENOSPC (as the kernel's MTD character device does)
//   - NOR flash: an erase sets a block to 0xFF, a write only clears bits
//     (the flash keeps old AND new); a locked block refuses erase and write
//     with EROFS, after the bytes before it were written
//   - the whole-flash kernel rewrites its units itself: a write there
//     replaces the bytes, and there are no lock bits
// The root's settings inject faults (docs/appliance.md: flash.*), counted
// per run in the state file.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "owner/owner.h"
#include "flash_layout.h"
#include "shim.h"

namespace vemosim {
namespace {

using namespace flash;

// The requests, built the way this machine encodes them, from the sizes the
// appliance's kernel declares. The whole-flash requests declare a u32 but
// pass a unit count by value (format), or point at 8 u32 (partition) or 8
// pairs (table).
struct MtdInfo {
    uint32_t type, flags, size, erasesize, oobblock, oobsize, ecctype, eccsize;
};
struct Range {
    uint32_t start, length;
};
struct FisEntryInfo {
    char name[16];
    uint32_t flashAddress, length, dataLength;
};
static_assert(sizeof(MtdInfo) == 32 && sizeof(Range) == 8 && sizeof(FisEntryInfo) == 28, "request sizes");
constexpr unsigned long kMemGetInfo = _IOR('M', 1, MtdInfo);
constexpr unsigned long kMemErase = _IOW('M', 2, Range);
constexpr unsigned long kMemLock = _IOW('M', 5, Range);
constexpr unsigned long kMemUnlock = _IOW('M', 6, Range);
constexpr unsigned long kMemSetPartSize = _IOW('M', 0x16, Range);
constexpr unsigned long kMemSetFisEntry = _IOW('M', 0x17, FisEntryInfo);
constexpr unsigned long kMemMSysFormat = _IOW('M', 0x18, uint32_t);
constexpr unsigned long kMemMSysPartition = _IOW('M', 0x19, uint32_t);
constexpr unsigned long kMemMSysGetParts = _IOR('M', 0x1A, uint32_t);

constexpr uint32_t kTypeNor = 3;       // MTD_NORFLASH
constexpr uint32_t kTypeNand = 4;      // MTD_NANDFLASH
constexpr uint32_t kWriteable = 0xC00;  // MTD_WRITEABLE | MTD_BIT_WRITEABLE

// ---- This machine's functions behind the hooks ----

using ReadFn = ssize_t (*)(int, void *, size_t);
using WriteFn = ssize_t (*)(int, const void *, size_t);
using PreadFn = ssize_t (*)(int, void *, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void *, size_t, off_t);
using LseekFn = off_t (*)(int, off_t, int);
using CopyRangeFn = ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned int);


ReadFn g_read;
WriteFn g_write;
PreadFn g_pread;
PwriteFn g_pwrite;
LseekFn g_lseek;
CopyRangeFn g_copyRange;

ssize_t RealRead(int fd, void *buf, size_t n)
{
    return Real(&g_read, "read")(fd, buf, n);
}
ssize_t RealWrite(int fd, const void *buf, size_t n)
{
    return Real(&g_write, "write")(fd, buf, n);
}
ssize_t RealPread(int fd, void *buf, size_t n, off_t at)
{
    return Real(&g_pread, "pread64")(fd, buf, n, at);
}
ssize_t RealPwrite(int fd, const void *buf, size_t n, off_t at)
{
    return Real(&g_pwrite, "pwrite64")(fd, buf, n, at);
}
off_t RealLseek(int fd, off_t at, int whence)
{
    return Real(&g_lseek, "lseek64")(fd, at, whence);
}

// Whole transfers on the image and state files (regular files: short
// counts only at their end).
bool PreadAll(int fd, void *buf, size_t n, off_t at)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        const ssize_t got = RealPread(fd, p, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

bool PwriteAll(int fd, const void *buf, size_t n, off_t at)
{
    const auto *p = static_cast<const unsigned char *>(buf);
    while (n > 0) {
        const ssize_t put = RealPwrite(fd, p, n, at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
        at += put;
    }
    return true;
}

// ---- Which files are the device nodes ----

struct Marker {
    dev_t dev;
    ino_t ino;
    bool present;
};

// 0: not looked at yet, 1: this root has a flash, 2: it has none.
int g_flashKnown;
Marker g_markers[kMaxDevices];

bool FlashPresent()
{
    int known = __atomic_load_n(&g_flashKnown, __ATOMIC_ACQUIRE);
    if (known == 0) {
        // Looked up once per process; the device nodes of a root do not
        // change while its programs run.
        const int saved = errno;
        struct stat st{};
        const bool present = Settings().loaded() && ::stat(kStatePath, &st) == 0 && ::access(kImagePath, F_OK) == 0;
        for (int i = 0; present && i < kMaxDevices; ++i) {
            char path[32];
            std::snprintf(path, sizeof path, "/dev/mtd%d", i);
            struct stat node{};
            g_markers[i].present = ::stat(path, &node) == 0 && S_ISREG(node.st_mode);
            g_markers[i].dev = node.st_dev;
            g_markers[i].ino = node.st_ino;
        }
        errno = saved;
        known = present ? 1 : 2;
        __atomic_store_n(&g_flashKnown, known, __ATOMIC_RELEASE);
    }
    return known == 1;
}

int FindUnit(const struct stat &st)
{
    if (!FlashPresent() || !S_ISREG(st.st_mode)) return -1;
    for (int i = 0; i < kMaxDevices; ++i) {
        if (g_markers[i].present && g_markers[i].dev == st.st_dev && g_markers[i].ino == st.st_ino) return i;
    }
    return -1;
}

// The device behind fd, or -1 (errno kept).
int UnitOf(int fd)
{
    if (Settings().loaded() == false || !FlashPresent()) return -1;
    const int saved = errno;
    struct stat st{};
    const int unit = ::fstat(fd, &st) == 0 ? FindUnit(st) : -1;
    errno = saved;
    return unit;
}

// ---- Fault injection settings ----

// "A,B,C" or "*": is attempt in the list?
bool InList(const char *list, uint32_t attempt)
{
    if (list == nullptr) return false;
    while (*list == ' ') ++list;
    if (std::strcmp(list, "*") == 0) return true;
    while (*list != '\0') {
        char *end = nullptr;
        const unsigned long n = std::strtoul(list, &end, 0);
        if (end == list) return false;
        if (n == attempt) return true;
        list = end;
        while (*list == ' ' || *list == ',') ++list;
    }
    return false;
}

const char *FaultSetting(const char *kind, const char *partition)
{
    char key[96];
    std::snprintf(key, sizeof key, "flash.%s.%s", kind, partition);
    return Settings().Get(key);
}

// "OFFSET@LIST": the byte offset within the partition and the attempts.
bool OffsetFault(const char *kind, const char *partition, uint32_t *offset, const char **list)
{
    const char *value = FaultSetting(kind, partition);
    if (value == nullptr) return false;
    char *end = nullptr;
    const unsigned long at = std::strtoul(value, &end, 0);
    if (end == value || *end != '@') return false;
    *offset = static_cast<uint32_t>(at);
    *list = end + 1;
    return true;
}

// ---- The flash under the lock, for one operation ----

class Flash {
public:
    Flash()
    {
        stateFd_.reset(::open(kStatePath, O_RDWR | O_CLOEXEC));
        if (!stateFd_) return;
        while (::flock(stateFd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return;
        }
        if (!PreadAll(stateFd_.get(), &s_, sizeof s_, 0) || std::memcmp(s_.magic, kStateMagic, sizeof s_.magic) != 0 ||
            s_.version != kStateVersion || s_.count > static_cast<uint32_t>(kMaxDevices) || s_.eraseSize == 0) {
            return;
        }
        imageFd_.reset(::open(kImagePath, O_RDWR | O_CLOEXEC));
        ok_ = static_cast<bool>(imageFd_);
    }
    ~Flash()
    {
        Save();
        imageFd_.reset();
        stateFd_.reset();  // releases the lock
    }
    Flash(const Flash &) = delete;
    Flash &operator=(const Flash &) = delete;

    bool ok() const { return ok_; }
    FlashState &s() { return s_; }
    bool msys() const { return s_.model == kMSys; }
    void Touch() { dirty_ = true; }
    void Save()
    {
        if (dirty_ && ok_) PwriteAll(stateFd_.get(), &s_, sizeof s_, 0);
        dirty_ = false;
    }

    bool HasUnit(int unit) const { return unit >= 0 && static_cast<uint32_t>(unit) < s_.count; }
    const Device &Dev(int unit) const { return s_.devices[unit]; }
    // Offset in the image of a device's byte.
    off_t ImageOffset(int unit, uint64_t pos) const
    {
        return static_cast<off_t>(uint64_t{s_.devices[unit].start} - s_.base + pos);
    }
    uint32_t BlockOf(off_t imageOffset) const { return static_cast<uint32_t>(imageOffset / s_.eraseSize); }
    bool Locked(uint32_t block) const { return !msys() && block < kMaxBlocks && s_.locked[block] != 0; }

    bool ReadImage(void *buf, size_t n, off_t at) { return PreadAll(imageFd_.get(), buf, n, at); }
    bool WriteImage(const void *buf, size_t n, off_t at) { return PwriteAll(imageFd_.get(), buf, n, at); }
    bool EraseImage(off_t at, uint64_t n)
    {
        static unsigned char erased[4096];
        if (erased[0] != 0xFF) std::memset(erased, 0xFF, sizeof erased);
        while (n > 0) {
            const size_t piece = n < sizeof erased ? static_cast<size_t>(n) : sizeof erased;
            if (!WriteImage(erased, piece, at)) return false;
            at += static_cast<off_t>(piece);
            n -= piece;
        }
        return true;
    }
    // NOR programming: the flash keeps old AND new (the whole-flash kernel
    // rewrites its units, so there the new bytes replace the old).
    bool Program(const unsigned char *data, size_t n, off_t at)
    {
        unsigned char old[4096];
        while (n > 0) {
            const size_t piece = n < sizeof old ? n : sizeof old;
            if (msys()) {
                if (!WriteImage(data, piece, at)) return false;
            } else {
                if (!ReadImage(old, piece, at)) return false;
                for (size_t i = 0; i < piece; ++i) old[i] &= data[i];
                if (!WriteImage(old, piece, at)) return false;
            }
            data += piece;
            at += static_cast<off_t>(piece);
            n -= piece;
        }
        return true;
    }

private:
    owner::UniqueFd stateFd_;
    owner::UniqueFd imageFd_;
    bool ok_ = false;
    bool dirty_ = false;
    FlashState s_{};
};

bool Fail(int err, ssize_t *result)
{
    errno = err;
    *result = -1;
    return true;
}

ssize_t ReadAt(int unit, uint64_t pos, void *buf, size_t count)
{
    Flash f;
    if (!f.ok() || !f.HasUnit(unit)) {
        errno = ENXIO;
        return -1;
    }
    const Device &d = f.Dev(unit);
    if (pos >= d.length || count == 0) return 0;
    const size_t n = static_cast<size_t>(count < d.length - pos ? count : d.length - pos);
    if (!f.ReadImage(buf, n, f.ImageOffset(unit, pos))) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

ssize_t WriteAt(int unit, uint64_t pos, const void *buf, size_t count)
{
    Flash f;
    if (!f.ok() || !f.HasUnit(unit)) {
        errno = ENXIO;
        return -1;
    }
    const Device &d = f.Dev(unit);
    if (count == 0) return 0;
    if (pos >= d.length) {
        LogCall("write /dev/mtd%d @0x%llx = -1 errno=%d", unit, static_cast<unsigned long long>(pos), ENOSPC);
        errno = ENOSPC;
        return -1;
    }
    uint64_t n = count < d.length - pos ? count : d.length - pos;
    int err = 0;
    // A locked block stops the write where it begins.
    const off_t at = f.ImageOffset(unit, pos);
    for (uint32_t b = f.BlockOf(at); b <= f.BlockOf(at + static_cast<off_t>(n) - 1); ++b) {
        if (f.Locked(b)) {
            const uint64_t blockStart = uint64_t{b} * f.s().eraseSize;
            const uint64_t from = static_cast<uint64_t>(at);
            n = blockStart > from ? blockStart - from : 0;
            err = EROFS;
            break;
        }
    }
    // An injected write failure at a byte of the partition: the bytes
    // before it reach the flash, the call fails.
    uint32_t offset = 0;
    const char *list = nullptr;
    if (OffsetFault("write_fail", d.name, &offset, &list) && offset >= pos && offset < pos + n) {
        const uint32_t attempt = f.s().writeFaultHits[unit]++;
        f.Touch();
        if (InList(list, attempt)) {
            n = offset - pos;
            err = EIO;
            LogCall("flash: write of %s fails at 0x%x (attempt %u)", d.name, offset, attempt);
        }
    }
    // The power fails once the run has written its bytes.
    long long cutAfter = -1;
    bool cut = false;
    if (Settings().Integer("flash.power_cut_after", &cutAfter) && cutAfter >= 0) {
        const uint64_t limit = static_cast<uint64_t>(cutAfter);
        const uint64_t room = f.s().bytesWritten >= limit ? 0 : limit - f.s().bytesWritten;
        if (n >= room) {
            n = room;
            cut = true;
        }
    }
    if (n > 0 && !f.Program(static_cast<const unsigned char *>(buf), static_cast<size_t>(n), at)) err = EIO;
    f.s().bytesWritten += n;
    if (f.msys() && n > 0) f.s().dataLength[unit] = static_cast<uint32_t>(pos + n);
    f.Touch();
    if (cut) {
        f.Save();
        // The files go back to what was made durable as well (power.cpp);
        // the flash keeps every byte written.
        PowerCut("power cut after %llu bytes written", static_cast<unsigned long long>(f.s().bytesWritten));
    }
    // A bit that does not hold: flipped after a write that went well.
    if (err == 0 && OffsetFault("flip_bit", d.name, &offset, &list) && offset >= pos && offset < pos + n) {
        const uint32_t attempt = f.s().flipHits[unit]++;
        if (InList(list, attempt)) {
            unsigned char byte = 0;
            const off_t where = f.ImageOffset(unit, offset);
            if (f.ReadImage(&byte, 1, where)) {
                byte ^= 0x01;
                f.WriteImage(&byte, 1, where);
            }
            LogCall("flash: bit 0 of %s at 0x%x flipped (attempt %u)", d.name, offset, attempt);
        }
    }
    if (err != 0) {
        LogCall("write /dev/mtd%d @0x%llx = -1 errno=%d", unit, static_cast<unsigned long long>(pos), err);
        errno = err;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

// ---- Requests ----

const char *RequestName(unsigned long request)
{
    switch (request) {
    case kMemGetInfo:
        return "MEMGETINFO";
    case kMemErase:
        return "MEMERASE";
    case kMemLock:
        return "MEMLOCK";
    case kMemUnlock:
        return "MEMUNLOCK";
    case kMemSetPartSize:
        return "MEMSETPARTSIZE";
    case kMemSetFisEntry:
        return "MEMSETFISENTRY";
    case kMemMSysFormat:
        return "MEMMSYSFORMAT";
    case kMemMSysPartition:
        return "MEMMSYSPARTITION";
    case kMemMSysGetParts:
        return "MEMMSYSGETPARTS";
    default:
        return nullptr;
    }
}

// A range of whole erase blocks inside the partition.
bool ValidRange(Flash &f, int unit, const Range &r)
{
    const uint32_t e = f.s().eraseSize;
    return r.length > 0 && r.start % e == 0 && r.length % e == 0 &&
           uint64_t{r.start} + r.length <= f.Dev(unit).length;
}

int Erase(Flash &f, int unit, const Range &r)
{
    if (!ValidRange(f, unit, r)) return EINVAL;
    const Device &d = f.Dev(unit);
    const uint32_t attempt = f.s().erases[unit]++;
    f.Touch();
    if (InList(FaultSetting("erase_fail", d.name), attempt)) {
        LogCall("flash: erase of %s fails (attempt %u)", d.name, attempt);
        return EIO;
    }
    const off_t at = f.ImageOffset(unit, r.start);
    for (uint32_t b = f.BlockOf(at); b <= f.BlockOf(at + r.length - 1); ++b) {
        if (f.Locked(b)) return EROFS;
    }
    return f.EraseImage(at, r.length) ? 0 : EIO;
}

int Lock(Flash &f, int unit, const Range &r, bool lock)
{
    if (f.msys()) return EOPNOTSUPP;
    if (!ValidRange(f, unit, r)) return EINVAL;
    const off_t at = f.ImageOffset(unit, r.start);
    for (uint32_t b = f.BlockOf(at); b <= f.BlockOf(at + r.length - 1) && b < kMaxBlocks; ++b) {
        f.s().locked[b] = lock ? 1 : 0;
    }
    f.Touch();
    return 0;
}

int SetPartSize(Flash &f, int unit, const Range &r)
{
    const FlashState &s = f.s();
    const uint64_t end = uint64_t{r.start} + r.length;
    if (r.length == 0 || r.start % s.eraseSize != 0 || r.length % s.eraseSize != 0 || r.start < s.base ||
        end > uint64_t{s.base} + s.size) {
        return EINVAL;
    }
    f.s().devices[unit].start = r.start;
    f.s().devices[unit].length = r.length;
    f.Touch();
    return 0;
}

// The kernel rewrites the directory as the boot loader does: read the
// directory's block, change the entry, erase the block, write it back. It
// unlocks the block for that and leaves the lock as it found it.
int SetFisEntry(Flash &f, int unit, const FisEntryInfo &info)
{
    const FlashState &s = f.s();
    if (unit != static_cast<int>(s.count) - 1) return EINVAL;  // only on the directory's own device
    char name[kFisNameSize + 1] = {};
    std::memcpy(name, info.name, kFisNameSize);
    for (uint32_t i = 0; i < s.count; ++i) {
        if (strcasecmp(GeometryOf(s.model).rows[i].name, name) == 0) {
            const uint32_t attempt = f.s().fisUpdates[i]++;
            f.Touch();
            if (InList(FaultSetting("fis_fail", GeometryOf(s.model).rows[i].name), attempt)) {
                LogCall("flash: directory update of %s fails (attempt %u)", name, attempt);
                return EIO;
            }
        }
    }
    const Device &d = f.Dev(unit);
    if (d.length < s.eraseSize) return EINVAL;
    static unsigned char block[0x10000];
    if (s.eraseSize > sizeof block) return EINVAL;
    const off_t at = f.ImageOffset(unit, 0);
    if (!f.ReadImage(block, s.eraseSize, at)) return EIO;
    for (uint32_t off = 0; off + kFisEntrySize <= s.eraseSize; off += kFisEntrySize) {
        unsigned char *e = block + off;
        if (e[0] == 0xFF) break;
        char entryName[kFisNameSize + 1] = {};
        std::memcpy(entryName, e, kFisNameSize);
        if (strcasecmp(entryName, name) != 0) continue;
        PutBE32(e + kFisFlash, info.flashAddress);
        PutBE32(e + kFisLength, info.length);
        PutBE32(e + kFisDataLength, info.dataLength);
        if (!f.EraseImage(at, s.eraseSize) || !f.WriteImage(block, s.eraseSize, at)) return EIO;
        return 0;
    }
    return ENOENT;
}

int MSysGetParts(Flash &f, int unit, void *arg)
{
    if (!f.msys() || unit != 0) return EINVAL;
    if (arg == nullptr) return EFAULT;
    uint32_t table[2 * kMaxDevices];
    for (int i = 0; i < kMaxDevices; ++i) {
        table[2 * i] = f.s().units[i] * kUnitSize;
        table[2 * i + 1] = f.s().dataLength[i];
    }
    std::memcpy(arg, table, sizeof table);
    return 0;
}

// Erases the whole flash; no partition is left until the next
// MEMMSYSPARTITION.
int MSysFormat(Flash &f, int unit, uintptr_t units)
{
    if (!f.msys() || unit != 0 || units != kUnits) return EINVAL;
    if (!f.EraseImage(0, f.s().size)) return EIO;
    for (int i = 0; i < kMaxDevices; ++i) {
        f.s().units[i] = 0;
        f.s().dataLength[i] = 0;
        f.s().devices[i].start = 0;
        f.s().devices[i].length = 0;
    }
    f.Touch();
    return 0;
}

// Lays the eight partitions out back to back; their bytes stay as they are.
int MSysPartition(Flash &f, int unit, const void *arg)
{
    if (!f.msys() || unit != 0) return EINVAL;
    if (arg == nullptr) return EFAULT;
    uint32_t units[kMaxDevices];
    std::memcpy(units, arg, sizeof units);
    uint64_t total = 0;
    for (uint32_t u : units) total += u;
    if (total > kUnits) return EINVAL;
    uint32_t next = 0;
    for (int i = 0; i < kMaxDevices; ++i) {
        f.s().units[i] = units[i];
        f.s().dataLength[i] = 0;
        f.s().devices[i].start = next;
        f.s().devices[i].length = units[i] * kUnitSize;
        next += units[i] * kUnitSize;
    }
    f.Touch();
    return 0;
}

bool Ioctl(int unit, unsigned long request, void *arg, int *result)
{
    const char *name = RequestName(request);
    if (name == nullptr) return false;
    Flash f;
    if (!f.ok() || !f.HasUnit(unit)) return false;
    const bool msys = f.msys();
    const bool msysOnly = request == kMemMSysFormat || request == kMemMSysPartition || request == kMemMSysGetParts;
    // Each layout's kernel knows its own requests; the others reach this
    // machine's kernel, which answers ENOTTY as for any unknown request.
    if (msysOnly != msys && (msysOnly || request == kMemSetPartSize || request == kMemSetFisEntry)) return false;

    int err = 0;
    char detail[96] = "";
    const bool wantsPointer = request != kMemMSysFormat;
    if (wantsPointer && arg == nullptr) {
        err = EFAULT;
    } else if (request == kMemGetInfo) {
        MtdInfo info{};
        info.type = msys ? kTypeNand : kTypeNor;
        info.flags = kWriteable;
        info.size = f.Dev(unit).length;
        info.erasesize = f.s().eraseSize;
        std::memcpy(arg, &info, sizeof info);
        std::snprintf(detail, sizeof detail, " size=0x%x erasesize=0x%x", info.size, info.erasesize);
    } else if (request == kMemErase || request == kMemLock || request == kMemUnlock || request == kMemSetPartSize) {
        Range r{};
        std::memcpy(&r, arg, sizeof r);
        std::snprintf(detail, sizeof detail, " 0x%x 0x%x", r.start, r.length);
        if (request == kMemErase) {
            err = Erase(f, unit, r);
        } else if (request == kMemSetPartSize) {
            err = SetPartSize(f, unit, r);
        } else {
            err = Lock(f, unit, r, request == kMemLock);
        }
    } else if (request == kMemSetFisEntry) {
        FisEntryInfo info{};
        std::memcpy(&info, arg, sizeof info);
        std::snprintf(detail, sizeof detail, " [%.16s] 0x%x 0x%x 0x%x", info.name, info.flashAddress, info.length,
                      info.dataLength);
        err = SetFisEntry(f, unit, info);
    } else if (request == kMemMSysGetParts) {
        err = MSysGetParts(f, unit, arg);
    } else if (request == kMemMSysFormat) {
        std::snprintf(detail, sizeof detail, " %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg)));
        err = MSysFormat(f, unit, reinterpret_cast<uintptr_t>(arg));
    } else if (request == kMemMSysPartition) {
        uint32_t units[kMaxDevices] = {};
        std::memcpy(units, arg, sizeof units);
        std::snprintf(detail, sizeof detail, " %u %u %u %u %u %u %u %u", units[0], units[1], units[2], units[3],
                      units[4], units[5], units[6], units[7]);
        err = MSysPartition(f, unit, arg);
    }
    if (err != 0) {
        LogCall("ioctl /dev/mtd%d %s%s = -1 errno=%d", unit, name, detail, err);
        errno = err;
        *result = -1;
    } else {
        LogCall("ioctl /dev/mtd%d %s%s = 0", unit, name, detail);
        *result = 0;
    }
    return true;
}

// ---- Hooks behind read, write and seek ----

bool AccessAllowed(int fd, bool writing, ssize_t *result)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return !Fail(EBADF, result);
    const int mode = flags & O_ACCMODE;
    if (writing ? mode == O_RDONLY : mode == O_WRONLY) return !Fail(EBADF, result);
    return true;
}

// Reads and writes at the descriptor's own offset, as the device does.
bool DeviceRead(int fd, void *buf, size_t count, ssize_t *result)
{
    const int unit = UnitOf(fd);
    if (unit < 0) return false;
    if (!AccessAllowed(fd, false, result)) return true;
    const off_t pos = RealLseek(fd, 0, SEEK_CUR);
    if (pos < 0) return Fail(errno, result);
    *result = ReadAt(unit, static_cast<uint64_t>(pos), buf, count);
    if (*result > 0) RealLseek(fd, pos + *result, SEEK_SET);
    return true;
}

bool DeviceWrite(int fd, const void *buf, size_t count, ssize_t *result)
{
    const int unit = UnitOf(fd);
    if (unit < 0) return false;
    if (!AccessAllowed(fd, true, result)) return true;
    const off_t pos = RealLseek(fd, 0, SEEK_CUR);
    if (pos < 0) return Fail(errno, result);
    *result = WriteAt(unit, static_cast<uint64_t>(pos), buf, count);
    if (*result > 0) RealLseek(fd, pos + *result, SEEK_SET);
    return true;
}

bool DevicePread(int fd, void *buf, size_t count, off_t at, ssize_t *result)
{
    const int unit = UnitOf(fd);
    if (unit < 0) return false;
    if (!AccessAllowed(fd, false, result)) return true;
    if (at < 0) return Fail(EINVAL, result);
    *result = ReadAt(unit, static_cast<uint64_t>(at), buf, count);
    return true;
}

bool DevicePwrite(int fd, const void *buf, size_t count, off_t at, ssize_t *result)
{
    const int unit = UnitOf(fd);
    if (unit < 0) return false;
    if (!AccessAllowed(fd, true, result)) return true;
    if (at < 0) return Fail(EINVAL, result);
    *result = WriteAt(unit, static_cast<uint64_t>(at), buf, count);
    return true;
}

// Only SEEK_END needs the device: its end is the partition's, not the
// empty file's.
bool DeviceSeek(int fd, off_t at, int whence, off_t *result)
{
    if (whence != SEEK_END) return false;
    const int unit = UnitOf(fd);
    if (unit < 0) return false;
    uint32_t length = 0;
    {
        Flash f;
        if (!f.ok() || !f.HasUnit(unit)) return false;
        length = f.Dev(unit).length;
    }
    const off_t target = static_cast<off_t>(length) + at;
    if (target < 0) {
        errno = EINVAL;
        *result = -1;
        return true;
    }
    *result = RealLseek(fd, target, SEEK_SET);
    return true;
}

}  // namespace

const DeviceFamily kMtdFamily = {"mtd", FindUnit, Ioctl};

}  // namespace vemosim

// The C library's I/O entry points. Programs reach them through the dynamic
// symbol table, so a root's dd, cmp and the updater all come here; anything
// that is not a flash device goes on to the C library unchanged.

#define VEMOSIM_EXPORT extern "C" __attribute__((visibility("default")))

// The C library's report of a buffer overflow caught by a checking variant.
extern "C" [[noreturn]] void __chk_fail(void);

VEMOSIM_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    ssize_t result = 0;
    if (vemosim::DeviceRead(fd, buf, count, &result)) return result;
    return vemosim::RealRead(fd, buf, count);
}

VEMOSIM_EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
    ssize_t result = 0;
    if (vemosim::DeviceWrite(fd, buf, count, &result)) return result;
    return vemosim::RealWrite(fd, buf, count);
}

VEMOSIM_EXPORT ssize_t pread64(int fd, void *buf, size_t count, off_t at)
{
    ssize_t result = 0;
    if (vemosim::DevicePread(fd, buf, count, at, &result)) return result;
    return vemosim::RealPread(fd, buf, count, at);
}

VEMOSIM_EXPORT ssize_t pread(int fd, void *buf, size_t count, off_t at)
{
    return pread64(fd, buf, count, at);
}

VEMOSIM_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t count, off_t at)
{
    ssize_t result = 0;
    if (vemosim::DevicePwrite(fd, buf, count, at, &result)) return result;
    return vemosim::RealPwrite(fd, buf, count, at);
}

VEMOSIM_EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t at)
{
    return pwrite64(fd, buf, count, at);
}

VEMOSIM_EXPORT off_t lseek64(int fd, off_t at, int whence)
{
    off_t result = 0;
    if (vemosim::DeviceSeek(fd, at, whence, &result)) return result;
    return vemosim::RealLseek(fd, at, whence);
}

VEMOSIM_EXPORT off_t lseek(int fd, off_t at, int whence)
{
    return lseek64(fd, at, whence);
}

// Programs built with fortified headers read through the checking variants.
VEMOSIM_EXPORT ssize_t __read_chk(int fd, void *buf, size_t count, size_t room)
{
    if (count > room) __chk_fail();
    return read(fd, buf, count);
}

VEMOSIM_EXPORT ssize_t __pread64_chk(int fd, void *buf, size_t count, off_t at, size_t room)
{
    if (count > room) __chk_fail();
    return pread64(fd, buf, count, at);
}

VEMOSIM_EXPORT ssize_t __pread_chk(int fd, void *buf, size_t count, off_t at, size_t room)
{
    return __pread64_chk(fd, buf, count, at, room);
}

// The kernel cannot copy between a flash device and a file by itself:
// programs that try (cat, cp) fall back to reading and writing.
VEMOSIM_EXPORT ssize_t copy_file_range(int in, off_t *inAt, int out, off_t *outAt, size_t count, unsigned int flags)
{
    if (vemosim::UnitOf(in) >= 0 || vemosim::UnitOf(out) >= 0) {
        errno = EXDEV;
        return -1;
    }
    return vemosim::Real(&vemosim::g_copyRange, "copy_file_range")(in, inAt, out, outAt, count, flags);
}
