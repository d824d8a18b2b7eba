// Backup and rsync migrations: the rsync daemon's configuration and
// secrets, the USB backup keys turned into a local backup set, and the
// network backup sets with their configuration backups.
#include "migration_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "run_state.h"
#include "slib/backup.h"
#include "slib/cron.h"
#include "slib/durable.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/share.h"
#include "slib/str.h"
#include "slib/szlist.h"
#include "updater.h"

namespace {

// A descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; false when the close failed (a write may be lost).
    bool Reset()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
struct SzListDeleter {
    void operator()(SLIBSZLIST *p) const { SLIBSzListFree(p); }
};

// rsync's strict modes refuse a secrets file others may read; the
// appliance's group 25 may read it.
constexpr mode_t kSecretsMode = 0640;
constexpr uid_t kSecretsOwner = 0;
constexpr gid_t kSecretsGroup = 25;

// Mode and owner of a file that may not exist; a link is not followed.
void SetModeAndOwner(const char *path, mode_t mode, bool secretsOwner)
{
    const Fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return;
    if (secretsOwner && ::fchown(fd.get(), kSecretsOwner, kSecretsGroup) != 0) return;
    ::fchmod(fd.get(), mode);
}

// A new file beside the one it will replace, under a name of its own: it is
// removed unless Commit renamed it over the target.
class ReplacementFile {
public:
    explicit ReplacementFile(const char *target)
        : target_(target), path_(std::string(target) + ".XXXXXX"), fd_(::mkostemp(path_.data(), O_CLOEXEC))
    {
        if (!fd_) path_.clear();
    }
    ~ReplacementFile()
    {
        fd_.Reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ReplacementFile(const ReplacementFile &) = delete;
    ReplacementFile &operator=(const ReplacementFile &) = delete;

    int fd() const { return fd_.get(); }
    // The template while no file could be made.
    std::string Name() const { return path_.empty() ? std::string(target_) + ".XXXXXX" : path_; }

    bool WriteAll(const std::string &bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Synced and closed: ready to be renamed.
    bool Finish() { return slib::SyncDescriptor(fd_.get()) && fd_.Reset(); }
    slib::RenameOutcome Commit()
    {
        const slib::RenameOutcome outcome = slib::RenameDurably(path_.c_str(), target_);
        if (outcome != slib::RenameOutcome::kNotRenamed) path_.clear();
        return outcome;
    }

private:
    const char *target_;
    std::string path_;
    Fd fd_;
};

// The secrets line as it is to be written, or false when it is dropped.
// Only the account name of a line is ever logged, never its secret.
std::string AccountOf(const char *line)
{
    return std::string(line, std::strcspn(line, ":"));
}

constexpr char kSecretsStep[] = "CheckAndUpdateRsyncdSecrets";

bool ConvertSecretsLine(char *line, std::string &out)
{
    if (SLIBStrTrimSpace(line, nullptr) < 0) {
        syslog(LOG_ERR, "%s (%s):%d SLIBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", UPDT_SRC, kSecretsStep,
               __LINE__, AccountOf(line).c_str(), SLIBErrGet());
        return false;
    }
    char *bar = std::strchr(line, '|');
    if (bar == nullptr) return false;
    *bar = '\0';
    const char *first = line;
    const char *second = bar + 1;
    const int cchSecond = static_cast<int>(std::strlen(second));

    std::vector<unsigned char> decoded(static_cast<size_t>(cchSecond) + 1);
    int cbDecoded = cchSecond;
    if (Base64DecodeOneLine(second, cchSecond, decoded.data(), &cbDecoded) != 0) {
        out = std::string(first) + "|" + second + "\n";
        return true;
    }
    const char *encoded = SzBase64EncodeOneLine(second, cchSecond + 1);
    if (encoded == nullptr) {
        syslog(LOG_ERR, "%s (%s):%d SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s]", UPDT_SRC,
               kSecretsStep, __LINE__, AccountOf(first).c_str());
        return false;
    }
    out = std::string(first) + "|" + encoded + "\n";
    return true;
}

constexpr char kUsbSetName[] = "MyBackupSet";
constexpr char kUsbBackupCommand[] = "/usr/vemo/bin/vemousbbkp";
constexpr char kLocalBackupCommand[] = "/usr/vemo/bin/vemolocalbkp";
// Bytes of the share list per share the device may have.
constexpr int kShareListBytesPerShare = 493;
// More shares than any model has: a larger "maxshares" is a damaged setting,
// not a size to allocate.
constexpr long kMaxShares = 4096;

void LogReadError(const char *file, const char *key)
{
    UPDT_LOG_SRC_LINE("SLIBFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], vemoerr=[0x%04X]", file, key,
                      SLIBErrGet());
}

// The device's share count from its defaults, or 0 when it is not a count
// the share list can be sized by.
long MaxShares(const char *text)
{
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < 1 || n > kMaxShares) return 0;
    return n;
}

// The time of the last USB backup from its identifier, which begins with
// the fourteen digits YYYYMMDDhhmmss and a "-": "YYYY/MM/DD hh:mm", or
// empty when the identifier does not begin so.
std::string LastBackupTime(const char *id)
{
    for (int i = 0; i < 14; ++i) {
        if (id[i] < '0' || id[i] > '9') return "";
    }
    if (id[14] != '-' && id[14] != '\0') return "";
    const auto number = [id](int at, int digits) {
        int n = 0;
        for (int i = 0; i < digits; ++i) n = n * 10 + (id[at + i] - '0');
        return n;
    };
    // Fourteen digits make 16 characters; the room is for the compiler.
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", number(0, 4), number(4, 2), number(6, 2),
                  number(8, 2), number(10, 2));
    return text;
}

// The names of the normal shares joined by "," into the share-list buffer,
// which the join may grow. Failures are logged; the buffer keeps what it has.
void JoinNormalShares(std::unique_ptr<char, FreeDeleter> &buffer, int &cbBuffer)
{
    std::unique_ptr<SLIBSZLIST, SzListDeleter> list(PslSLIBSzListAlloc(512));
    if (!list) {
        UPDT_LOG_SRC_LINE("Out of memory!! size=[512]");
        return;
    }
    PSLIBSZLIST raw = list.release();
    const int rc = VEMOShareEnum(&raw, VEMO_SHARE_KIND_NORMAL);
    list.reset(raw);
    if (rc < 0) {
        UPDT_LOG_SRC_LINE("Fail to enum local shares!! vemoerr=[0x%04X]", SLIBErrGet());
        return;
    }
    // No shares: the list stays empty, as there is nothing to join.
    const int count = static_cast<int>(list->nItem);
    if (count == 0) return;
    std::vector<const char *> names;
    for (int i = 0; i < count; ++i) names.push_back(SLIBSzListGet(list.get(), i));
    char *joined = buffer.release();
    if (SLIBStrJoin(names.data(), count, ",", &joined, &cbBuffer) < 0) {
        UPDT_LOG_SRC_LINE("SLIBStrJoin() failed!! vemoerr=[0x%04X]", SLIBErrGet());
    }
    buffer.reset(joined);
}

// The USB backup job's schedule given to the local backup set's command.
void MoveUsbBackupSchedule()
{
    VEMOSCHEDULE schedule{};
    const int found = VEMOScheduleGet(kUsbBackupCommand, &schedule);
    if (found < 0) {
        UPDT_LOG_SRC_LINE("Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]", kUsbBackupCommand,
                          SLIBErrGet());
        return;
    }
    if (found == 0) return;
    std::snprintf(schedule.szCommand, sizeof schedule.szCommand, "%s -a \"%s\"", kLocalBackupCommand, kUsbSetName);
    if (VEMOScheduleSet(&schedule) < 0) {
        UPDT_LOG_SRC_LINE("VEMOScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", schedule.szCommand, SLIBErrGet());
        // The old job stays: a box that keeps it still backs up.
        return;
    }
    if (VEMOScheduleRemove(kUsbBackupCommand) < 0) {
        UPDT_LOG_SRC_LINE("VEMOScheduleRemove() failed!! szCmd=[%s], vemoerr=[0x%04X]", kUsbBackupCommand,
                          SLIBErrGet());
    }
}

constexpr char kNetBackupShare[] = "/var/services/NetBackup";
constexpr char kConfigBackup[] = "configbackup.dss";
constexpr char kAppFolder[] = "@app";

std::string SourcePath(const char *entry, const char *name)
{
    char path[1024];
    std::snprintf(path, sizeof path, "%s/%s/%s", kNetBackupShare, entry, name);
    return path;
}

// A copy of the file into the folder under the same name, made whole and
// durable before the original goes: for a folder on another file system.
bool CopyAcross(int srcDir, int appDir)
{
    const Fd in(::openat(srcDir, kConfigBackup, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!in || ::fstat(in.get(), &st) != 0) return false;
    // mkostemp works on a path; the folder is reached only through its descriptor.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = std::string(kConfigBackup) + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        Fd out(::openat(appDir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        st.st_mode & 07777));
        if (!out) {
            if (errno == EEXIST) continue;
            return false;
        }
        char buf[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) ok = false;
                else done += w;
            }
            if (!ok) break;
        }
        ok = ok && slib::SyncDescriptor(out.get()) && out.Reset();
        ok = ok && ::renameat(appDir, temp.c_str(), appDir, kConfigBackup) == 0 && slib::SyncDescriptor(appDir);
        if (!ok) {
            const int err = errno;
            ::unlinkat(appDir, temp.c_str(), 0);
            errno = err;
            return false;
        }
        return ::unlinkat(srcDir, kConfigBackup, 0) == 0 && slib::SyncDescriptor(srcDir);
    }
    errno = EEXIST;
    return false;
}

// Moves the configuration backup of one source folder into its "@app"
// folder (made when missing). Every name is reached through the descriptor
// of the folder before it, never through a link: the folders are written by
// the peers that back up here.
bool MoveOneConfigBackup(int shareDir, const char *entry)
{
    struct stat st{};
    if (::fstatat(shareDir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return true;
    const Fd src(::openat(shareDir, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!src) return true;
    if (::fstatat(src.get(), kConfigBackup, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return true;

    const std::string appPath = SourcePath(entry, kAppFolder);
    if (::fstatat(src.get(), kAppFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            UPDT_LOG_SRC_LINE("Failed to stat [%s], errno=[%d/%m]", appPath.c_str(), errno);
            return false;
        }
        if (::mkdirat(src.get(), kAppFolder, 0777) != 0) {
            UPDT_LOG_SRC_LINE("Failed to mkdir!! szPath=[%s], errno=[%d/%m]", appPath.c_str(), errno);
            return false;
        }
        const Fd made(::openat(src.get(), kAppFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || ::fchmod(made.get(), 0777) != 0) {
            UPDT_LOG_SRC_LINE("Failed to chmod!! szPath=[%s], errno=[%d/%m]", appPath.c_str(), errno);
        }
    }
    const std::string from = SourcePath(entry, kConfigBackup);
    const std::string to = appPath + "/" + kConfigBackup;
    // A plain file or a link where the folder should be: the move fails and
    // the file stays where it is.
    const Fd app(::openat(src.get(), kAppFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool moved = false;
    if (app) {
        if (::renameat(src.get(), kConfigBackup, app.get(), kConfigBackup) == 0) {
            moved = slib::SyncDescriptor(app.get()) && slib::SyncDescriptor(src.get());
        } else if (errno == EXDEV) {
            moved = CopyAcross(src.get(), app.get());
        }
    }
    if (!moved) {
        UPDT_LOG_SRC_LINE("Failed to move [%s] to [%s], errno=[%d/%m]", from.c_str(), to.c_str(), errno);
    }
    return moved;
}

}  // namespace

int UpdateRsyncdConf(UPDTRun &)
{
    char line[64] = {};
    const int found = SLIBFileGetLine(SZF_RSYNCD_CONF, "use chroot = no", line, sizeof line, 0);
    int result = found < 0 ? -1 : 0;
    if (found == 0) {
        constexpr char kKey[] = "lock file =";
        constexpr char kLine[] = "use chroot = no";
        if (SLIBFileAddLine(SZF_RSYNCD_CONF, kKey, kLine, OP_INSERT_AFTER) < 0) {
            syslog(LOG_ERR, "%s %s(%d) : SLIBFileAddLine(szFile=[%s] szKey=[%s] szLine=[%s] flag=OP_FIND_PREFIX) fail",
                   UPDT_SRC, __func__, __LINE__, SZF_RSYNCD_CONF, kKey, kLine);
            result = -1;
        }
    }
    if (result == 0) SetModeAndOwner(SZF_RSYNCD_CONF, 0644, false);
    SetModeAndOwner(SZF_RSYNCD_SECRETS, kSecretsMode, true);
    return result;
}

int CheckAndUpdateRsyncdSecrets(UPDTRun &)
{
    const std::unique_ptr<FILE, FileCloser> in(std::fopen(SZF_RSYNCD_SECRETS, "re"));
    if (!in) {
        syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", UPDT_SRC, __func__, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
        return -1;
    }
    // The new file has the secrets file's mode and owner from its first
    // byte on: no one else ever reads a secret from it.
    ReplacementFile out(SZF_RSYNCD_SECRETS);
    if (out.fd() < 0 || ::fchown(out.fd(), kSecretsOwner, kSecretsGroup) != 0 ||
        ::fchmod(out.fd(), kSecretsMode) != 0) {
        syslog(LOG_ERR, "%s (%s):%d fail to open [%s]! errno=%d/%m", UPDT_SRC, __func__, __LINE__,
               out.Name().c_str(), errno);
        return -1;
    }

    std::string text;
    std::unique_ptr<char, FreeDeleter> line;
    size_t cbLine = 0;
    for (;;) {
        char *raw = line.release();
        const ssize_t n = ::getline(&raw, &cbLine, in.get());
        line.reset(raw);
        if (n < 0) break;
        std::string converted;
        if (ConvertSecretsLine(line.get(), converted)) text += converted;
    }
    if (std::ferror(in.get())) {
        syslog(LOG_ERR, "%s (%s):%d fail to read [%s]! errno=%d/%m", UPDT_SRC, __func__, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
        return -1;
    }
    if (!out.WriteAll(text) || !out.Finish()) {
        syslog(LOG_ERR, "%s (%s):%d fail to write [%s]! errno=%d/%m", UPDT_SRC, __func__, __LINE__,
               out.Name().c_str(), errno);
        return -1;
    }
    const std::string name = out.Name();
    switch (out.Commit()) {
    case slib::RenameOutcome::kDone:
        return 0;
    case slib::RenameOutcome::kNotRenamed:
        syslog(LOG_WARNING, "%s (%s):%d rename %s file failed! errno=%d/%m", UPDT_SRC, __func__, __LINE__,
               name.c_str(), errno);
        return -1;
    case slib::RenameOutcome::kDirectoryNotSynced:
        syslog(LOG_ERR, "%s (%s):%d fail to sync the folder of [%s]! errno=%d/%m", UPDT_SRC, __func__, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
        return -1;
    }
    return -1;
}

int UPDTConvertUsbBackup(UPDTRun &)
{
    // A device that has local backup sets was converted before.
    struct stat st{};
    if (::lstat(SZF_LOCALBKP_CONF, &st) == 0 || errno != ENOENT) return 0;

    char maxShares[32] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "maxshares", maxShares, sizeof maxShares, 0) < 0) {
        LogReadError(SZF_VEMOINFO_DEFAULTS, "maxshares");
        return -1;
    }
    const long shares = MaxShares(maxShares);
    if (shares == 0) {
        UPDT_LOG_SRC_LINE("invalid maxshares [%s] in [%s]!!", maxShares, SZF_VEMOINFO_DEFAULTS);
        return -1;
    }
    int cbList = static_cast<int>(shares) * kShareListBytesPerShare;
    std::unique_ptr<char, FreeDeleter> list(static_cast<char *>(std::calloc(static_cast<size_t>(cbList), 1)));
    if (!list) {
        UPDT_LOG_SRC_LINE("out of memory!! size=[%d]", cbList);
        return -1;
    }
    const int got = SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "usbbkpshares", list.get(), cbList, 0);
    if (got < 0) {
        LogReadError(SZF_VEMOINFO_CONF, "usbbkpshares");
        return -1;
    }
    if (got == 0 || list.get()[0] == '\0') JoinNormalShares(list, cbList);

    char id[28] = {};
    char result[64] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "usbbkpid", id, sizeof id, 0) < 0) {
        LogReadError(SZF_VEMOINFO_CONF, "usbbkpid");
        return -1;
    }
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "usbbkpresult", result, sizeof result, 0) < 0) {
        LogReadError(SZF_VEMOINFO_CONF, "usbbkpresult");
        return -1;
    }
    const std::string lastTime = LastBackupTime(id);
    if (id[0] != '\0' && lastTime.empty()) {
        UPDT_LOG_SRC_LINE("usbbkpid [%s] does not begin with a time, the last backup time stays empty", id);
    }

    VEMOLOCALBKPCONF set{};
    set.destType = LOCALBKP_DEST_USBBKP;
    set.incrBkp = 0;
    set.szName = const_cast<char *>(kUsbSetName);
    set.szDestId = id;
    set.szDestShare = const_cast<char *>("usbbackup");
    set.szShares = list ? list.get() : const_cast<char *>("");
    set.szApps = const_cast<char *>("");
    set.szLastTime = const_cast<char *>(lastTime.c_str());
    set.szLastResult = result;
    if (VEMOLocalBkpConfSetOne(nullptr, &set) < 0) {
        UPDT_LOG_SRC_LINE("VEMOLocalBkpConfSetOne() failed!! vemoerr=[0x%04X]", SLIBErrGet());
        return -1;
    }

    for (const char *key : {"usbbkpshares", "usbbkpid", "usbbkpresult"}) {
        if (SLIBFileSetLine(SZF_VEMOINFO_CONF, key, nullptr, 0) < 0) {
            UPDT_LOG_SRC_LINE("File to remove the line [%s]!! szFile=[%s],  vemoerr=[0x%04X]", key,
                              SZF_VEMOINFO_CONF, SLIBErrGet());
        }
    }
    MoveUsbBackupSchedule();
    return 0;
}

int UPDTConvertNetBackup(UPDTRun &)
{
    void **sets = nullptr;
    const int count = VEMOBackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
    int result = 0;
    if (count < 0) {
        UPDT_LOG_SRC_LINE("VEMOBackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], vemoerr=[0x%04X]",
                          SLIBErrGet());
        result = -1;
    }
    for (int i = 0; i < count; ++i) {
        VEMONETBKPCONF set = *static_cast<const VEMONETBKPCONF *>(sets[i]);
        set.szShares = set.szName;
        if (VEMONetBkpConfSetOne(set.szName, &set) < 0) {
            UPDT_LOG_SRC_LINE("VEMONetBkpConfSetOne() failed!! szOldBkpset=[%s], vemoerr=[0x%04X]", set.szName,
                              SLIBErrGet());
            result = -1;
        }
    }
    if (count > 0) VEMOBackupConfFreeAll(sets, count, BACKUP_TYPE_NETBKP);
    if (MoveNetBackupConfigFiles() < 0) result = -1;
    return result;
}

int MoveNetBackupConfigFiles(void)
{
    // The share itself may be a link to its volume; what is inside is not followed.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(kNetBackupShare), &::closedir);
    if (!dir) return 0;
    int result = 0;
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!MoveOneConfigBackup(::dirfd(dir.get()), entry->d_name)) result = -1;
        errno = 0;
    }
    return result;
}
