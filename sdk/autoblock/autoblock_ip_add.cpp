// Blocks an address from now on: the list gets a record of it with the
// current time, in place of any older one, and loses its expired records.
//
// The list is replaced whole: the records to keep and the new one go to a
// new file next to it, which is synced and renamed over the list. All of it
// happens under the lock of the list file being replaced, taken before the
// copy and held until the new file has its name, so two adders never copy
// the same list (each would drop the other's record). The temporary file
// has a name of its own (mkstemp), never one another adder could be writing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "autoblock_internal.h"
#include "owner/owner.h"
#include "slib/durable.h"
#include "slib/log.h"
#include "slib/mail.h"
#include "slib/str.h"
#include "slib_module.h"

namespace {

constexpr uint32_t kEventBlocked = 0x12A00003;
// A block is worth the administrator's attention, not a failure.
constexpr int kEventLevel = 2;
constexpr const char *kTempPattern = SZF_AUTOBLOCK_DENY ".XXXXXX";

// The temporary copy: removed on every way out unless it became the list.
class TempCopy {
public:
    TempCopy() = default;
    ~TempCopy()
    {
        fd_.reset();
        if (!kept_ && path_[0] != '\0') ::unlink(path_);
    }
    TempCopy(const TempCopy &) = delete;
    TempCopy &operator=(const TempCopy &) = delete;

    bool Create()
    {
        std::snprintf(path_, sizeof path_, "%s", kTempPattern);
        fd_.reset(::mkostemp(path_, O_CLOEXEC));
        if (!fd_) path_[0] = '\0';
        return static_cast<bool>(fd_);
    }
    int fd() const { return fd_.get(); }
    const char *path() const { return path_; }
    bool Close() { return fd_.close(); }
    void Keep() { kept_ = true; }

private:
    char path_[sizeof SZF_AUTOBLOCK_DENY ".XXXXXX"] = {};
    owner::UniqueFd fd_;
    bool kept_ = false;
};

// The list's descriptor, holding its lock.
class LockedList {
public:
    explicit LockedList(int fd) : fd_(fd) {}
    ~LockedList() { AutoBlockFileClose(fd_); }
    LockedList(const LockedList &) = delete;
    LockedList &operator=(const LockedList &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool WriteAll(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// Replaces the list by the records worth keeping and (now, addr). 0 or -1.
int Replace(const LockedList &list, const VEMOAUTOBLOCKCONF &conf, uint32_t now, uint32_t addr)
{
    TempCopy copy;
    if (!copy.Create()) {
        SLIB_LOG("Fail to open [%s], errno=[%d/%m]", kTempPattern, errno);
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return -1;
    }
    struct stat st {};
    if (::fstat(list.fd(), &st) != 0) {
        // Taken for empty, the list would lose every record.
        SLIB_LOG("Fail to stat [%s], errno=[%d/%m]", SZF_AUTOBLOCK_DENY, errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (st.st_size > 0) {
        AUTOBLOCKMMAPARG arg{};
        arg.prot = PROT_READ;
        arg.mapFlags = MAP_SHARED;
        arg.type = AUTOBLOCK_WALK_COPY_OTHER;
        arg.lockOp = LOCK_EX | LOCK_NB;
        arg.openFlags = O_RDONLY;
        arg.size = st.st_size;
        arg.offset = 0;
        arg.now = static_cast<time_t>(now);
        arg.expire = conf.expireDays > 0 ? static_cast<time_t>(conf.expireDays) * 86400 : 0;
        arg.szPath = SZF_AUTOBLOCK_DENY;
        if (slib_autoblock::WalkLocked(list.fd(), arg, copy.fd(), &addr) < 0) {
            SLIB_LOG("AutoBlockIMmapProcess() failed, vemoerr=[0x%04X]", SLIBErrGet());
            return -1;
        }
    }
    unsigned char record[AUTOBLOCK_RECORD_SIZE] = {
        static_cast<unsigned char>(now >> 24), static_cast<unsigned char>(now >> 16),
        static_cast<unsigned char>(now >> 8), static_cast<unsigned char>(now)};
    std::memcpy(record + 4, &addr, sizeof addr);  // network order already
    if (!WriteAll(copy.fd(), record, sizeof record) || ::fchmod(copy.fd(), slib_autoblock::kListMode) != 0 ||
        !slib::SyncDescriptor(copy.fd()) || !copy.Close()) {
        SLIB_LOG("Fail to write [%s], errno=[%d/%m]", copy.path(), errno);
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    switch (slib::RenameDurably(copy.path(), SZF_AUTOBLOCK_DENY)) {
    case slib::RenameOutcome::kDone:
        copy.Keep();
        return 0;
    case slib::RenameOutcome::kDirectoryNotSynced:
        // Every reader sees the new list already; only a power cut could
        // still bring the old one back.
        copy.Keep();
        SLIB_LOG("Fail to sync the folder of [%s], errno=[%d/%m]", SZF_AUTOBLOCK_DENY, errno);
        return 0;
    default:
        SLIB_LOG("Fail to rename [%s] to [%s], errno=[%d/%m]", copy.path(), SZF_AUTOBLOCK_DENY, errno);
        SLIB_ERR_SET(SLIB_ERR_RENAME);
        return -1;
    }
}

}  // namespace

extern "C" int VEMOAutoBlockIPAdd(const char *szIP)
{
    const time_t now = std::time(nullptr);
    const slib_autoblock::MaskCleared mask;
    if (szIP == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib_autoblock::UniqueHash placeholders(SLIBSzHashAlloc(512));
    if (!placeholders) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    in_addr addr{};
    if (::inet_pton(AF_INET, szIP, &addr) != 1) {
        SLIB_ERR_SET(SLIB_ERR_NOT_IPV4);
        return -1;
    }
    VEMOAUTOBLOCKCONF conf{};
    if (VEMOAutoBlockConfGet(&conf) != 0) {
        SLIB_LOG("Fail to get original auto block configuration from /etc/vemoinfo.conf, vemoerr=[0x%04X]",
                 SLIBErrGet());
        return -1;
    }
    {
        // A missing list is made empty, so that there is a file to lock.
        const int fd = AutoBlockFileOpen(SZF_AUTOBLOCK_DENY, O_RDONLY | O_CREAT, LOCK_EX | LOCK_NB);
        if (fd < 0) return -1;
        const LockedList list(fd);
        if (Replace(list, conf, static_cast<uint32_t>(now), addr.s_addr) != 0) return -1;
    }

    // Reported once the block is in place, and after the lock is gone: the
    // mail is sent by a child process, which must not hold the list's lock
    // for as long as it takes.
    char timeText[32] = "00:00:00";
    char ctimeBuf[32];
    if (::ctime_r(&now, ctimeBuf) != nullptr) {
        if (SLIBStrTrimSpace(ctimeBuf, timeText) < 0) {
            SLIB_LOG("SLIBStrTrimSpace() failed! szInput[%s], vemoerr=[0x%04X]", ctimeBuf, SLIBErrGet());
            std::snprintf(timeText, sizeof timeText, "%s", "00:00:00");
        }
    }
    VEMOLogSet(VEMOLOG_CLASS_SYS, kEventLevel, kEventBlocked, szIP, timeText, nullptr, nullptr);
    if (conf.notify != 0) {
        char attempts[16], minutes[16];
        std::snprintf(attempts, sizeof attempts, "%d", conf.attempts);
        std::snprintf(minutes, sizeof minutes, "%d", conf.minutes);
        PSLIBSZHASH hash = placeholders.release();
        const bool filled = SLIBSzHashSetValue(&hash, "%AUTOBLOCK_TIME%", timeText) >= 0 &&
                            SLIBSzHashSetValue(&hash, "%CLIENT_IP%", szIP) >= 0 &&
                            SLIBSzHashSetValue(&hash, "%AUTOBLOCK_ATTEMPTS%", attempts) >= 0 &&
                            SLIBSzHashSetValue(&hash, "%AUTOBLOCK_ATTEMPT_MIN%", minutes) >= 0;
        placeholders.reset(hash);
        if (filled) {
            VEMOMailSend("AutoBlockAdd", placeholders.get());
        } else {
            SLIB_LOG("Fail to fill the notification of [%s], vemoerr=[0x%04X]", szIP, SLIBErrGet());
        }
    }
    return 0;
}
