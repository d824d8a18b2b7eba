// The two account files the migration writes whole: "/etc/passwd" with the
// users' homes in the homes share, and "/etc/vemouser.conf". Each is
// written to a new file beside it and renamed over it only when complete
// and on disk, so a failure or a power cut leaves the old file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "migration_accounts.h"
#include "owner/owner.h"
#include "run_state.h"
#include "slib/durable.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/user.h"
#include "updt_log.h"

namespace {

constexpr const char *kPasswdFile = "/etc/passwd";
constexpr const char *kVemoUserFile = "/etc/vemouser.conf";
constexpr const char *kMailFile = "/etc/mail";
constexpr mode_t kAccountFileMode = 0644;

// A new file "<target>.XXXXXX" beside its target, removed again unless it
// was renamed over the target.
class NewFile {
public:
    explicit NewFile(const char *target) : target_(target), path_(std::string(target) + ".XXXXXX") {}
    ~NewFile()
    {
        stream_.reset();
        if (created_ && !renamed_) unlink(path_.c_str());
    }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // false: mkstemp failed (errno).
    bool Create()
    {
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        created_ = fd_ >= 0;
        return created_;
    }
    // false: no stream (errno); the descriptor is closed then.
    bool Open()
    {
        stream_.reset(fdopen(fd_, "w"));
        if (!stream_) {
            const int err = errno;
            close(fd_);
            errno = err;
        }
        fd_ = -1;
        return static_cast<bool>(stream_);
    }
    FILE *stream() const { return stream_.get(); }
    bool Flush() { return std::fflush(stream_.get()) == 0; }
    bool Sync() { return slib::SyncDescriptor(fileno(stream_.get())); }
    bool Chmod(mode_t mode) { return fchmod(fileno(stream_.get()), mode) == 0; }
    bool Close() { return owner::CloseFile(stream_); }
    // Over the target, its folder synced; false (errno) when the rename failed.
    bool Replace()
    {
        const slib::RenameOutcome outcome = slib::RenameDurably(path_.c_str(), target_);
        if (outcome == slib::RenameOutcome::kNotRenamed) return false;
        renamed_ = true;
        if (outcome == slib::RenameOutcome::kDirectoryNotSynced) {
            UPDT_LOG_SRC_LINE("fsync of the folder of %s failed. errno:%d, message:%m", target_, errno);
        }
        return true;
    }

private:
    const char *target_;
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool renamed_ = false;
    owner::UniqueFile stream_;
};

// One passwd line: the text without its newline, split at every ':'.
std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return fields;
        start = colon + 1;
    }
}

bool ParseUid(const std::string &text, unsigned long *uid)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
    *uid = std::strtoul(text.c_str(), nullptr, 10);
    return *uid <= 0xFFFFFFFFul;
}

// What one line of the old file becomes in the new one: an account of a
// domain name is dropped, the home of admin (1024) and of the users above
// guest (1025) becomes theirs in the homes share, every other account stays
// in the standard line form. A line that is no account (a comment, a
// malformed line) is kept as it is: it is not the migration's to drop.
bool ConvertLine(const std::string &line, std::string *out)
{
    std::vector<std::string> f = Fields(line);
    unsigned long uid = 0;
    if (f.size() != 7 || !ParseUid(f[2], &uid)) {
        *out = line + "\n";
        return true;
    }
    if (f[0].find('\\') != std::string::npos) return false;
    if (uid == 1024 || uid > 1025) f[5] = std::string(SZD_USER_HOMES) + "/" + f[0];
    *out = f[0] + ":" + f[1] + ":" + f[2] + ":" + f[3] + ":" + f[4] + ":" + f[5] + ":" + f[6] + "\n";
    return true;
}

// Writes the converted "/etc/passwd" to the new file; false after logging.
bool WriteConvertedPasswd(FILE *out)
{
    owner::UniqueFile in(std::fopen(kPasswdFile, "re"));
    if (!in) {
        UPDT_LOG_SRC_LINE("open %s failed. errno:%d, message:%m", kPasswdFile, errno);
        return false;
    }
    char *raw = nullptr;
    size_t room = 0;
    ssize_t got = 0;
    std::string converted;
    bool ok = true;
    errno = 0;
    while (ok && (got = getline(&raw, &room, in.get())) >= 0) {
        std::string line(raw, static_cast<size_t>(got));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (ConvertLine(line, &converted) && std::fwrite(converted.data(), 1, converted.size(), out) != converted.size()) {
            UPDT_LOG_SRC_LINE("write passwd tmpfile failed. errno:%d, message:%m", errno);
            ok = false;
        }
    }
    std::free(raw);
    // A read that fails part-way is no end of the file: the rest of the
    // accounts would be lost.
    if (ok && std::ferror(in.get())) {
        UPDT_LOG_SRC_LINE("read %s failed. errno:%d, message:%m", kPasswdFile, errno);
        ok = false;
    }
    return ok;
}

// Flush, sync and mode of a finished new file; false after logging.
bool Finish(NewFile &file, bool modeCounts)
{
    if (!file.Flush()) {
        UPDT_LOG_SRC_LINE("fflush failed. errno:%d, message:%m", errno);
        return false;
    }
    // The mode before the fsync, so that it is on the storage with the
    // bytes when the rename is.
    if (!file.Chmod(kAccountFileMode)) {
        UPDT_LOG_SRC_LINE("fchmod failed. errno:%d, message:%m", errno);
        if (modeCounts) return false;
    }
    if (!file.Sync()) {
        UPDT_LOG_SRC_LINE("fsync failed. errno:%d, message:%m", errno);
        return false;
    }
    return true;
}

bool RewritePasswd()
{
    NewFile file(kPasswdFile);
    if (!file.Create()) {
        UPDT_LOG_SRC_LINE("mkstemp passwd tmpfile failed. errno:%d, message:%m", errno);
        return false;
    }
    if (!file.Open()) {
        UPDT_LOG_SRC_LINE("open passwd tmpfile failed. errno:%d, message:%m", errno);
        return false;
    }
    if (!WriteConvertedPasswd(file.stream()) || !Finish(file, true)) return false;
    if (!file.Close()) {
        UPDT_LOG_SRC_LINE("fclose passwd tmpfile failed. errno:%d, message:%m", errno);
        return false;
    }
    if (!file.Replace()) {
        UPDT_LOG_SRC_LINE("rename passwd failed. errno:%d, message:%m", errno);
        return false;
    }
    return true;
}

// The privilege every line gets: 11 with downloads enabled, else 3.
int Privilege()
{
    char value[4] = {};
    const int rc = SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "download_enabled", value, sizeof value, 0);
    if (rc < 0) UPDT_LOG_SRC_LINE("SLIBFileGetKeyValue failed. vemoerr=[0x%04X]", SLIBErrGet());
    return rc > 0 && std::strcmp(value, "yes") == 0 ? 11 : 3;
}

// The users' lines into the new file; false after logging.
bool WriteUserLines(FILE *out, int privilege)
{
    PVEMOLOCALUSERINFO head = nullptr;
    const int listed = VEMOLocalUserInfoEnum(&head);
    struct Release {
        PVEMOLOCALUSERINFO *head;
        ~Release() { VEMOLocalUserInfoFree(head); }
    } release{&head};
    if (listed < 0) {
        UPDT_LOG_SRC_LINE("VEMOLocalUserInfoEnum failed. vemoerr=[0x%04X]", SLIBErrGet());
        return false;
    }
    for (PVEMOLOCALUSERINFO user = head; user != nullptr; user = user->next) {
        if (user->uid <= VEMO_USER_GUEST_UID) continue;
        char mail[1024] = {};
        if (SLIBFileGetKeyValue(kMailFile, user->szName, mail, sizeof mail, 0) < 0) {
            UPDT_LOG_SRC_LINE("SLIBFileGetKeyValue failed. vemoerr=[0x%04X]", SLIBErrGet());
            mail[0] = '\0';
        }
        if (std::fprintf(out, "%s:%d:%s\n", user->szName, privilege, mail) < 0) {
            UPDT_LOG_SRC_LINE("fprintf failed. errno:%d, message:%m", errno);
            return false;
        }
    }
    return true;
}

bool CreateVemoUserConf()
{
    if (!UPDTEnsureVemoUserConf()) return false;
    NewFile file(kVemoUserFile);
    if (!file.Create() || !file.Open()) {
        UPDT_LOG_SRC_LINE("get user uid failed. errno=%d", errno);
        return false;
    }
    if (!WriteUserLines(file.stream(), Privilege()) || !Finish(file, false)) return false;
    if (!file.Close()) {
        UPDT_LOG_SRC_LINE("fclose vemouser tmpfile failed. errno:%d, message:%m", errno);
        return false;
    }
    if (!file.Replace()) {
        UPDT_LOG_SRC_LINE("rename %s failed. errno:%d, message:%m", kVemoUserFile, errno);
        return false;
    }
    return true;
}

}  // namespace

bool UPDTEnsureVemoUserConf(void)
{
    const owner::UniqueFd fd(open(kVemoUserFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kAccountFileMode));
    if (!fd) {
        if (errno == EEXIST) return true;
        UPDT_LOG_SRC_LINE("create %s failed. errno:%d, message:%m", kVemoUserFile, errno);
        return false;
    }
    // The mode whatever the umask; the empty file and its name on disk.
    if (fchmod(fd.get(), kAccountFileMode) != 0 || !slib::SyncDescriptor(fd.get()) ||
        !slib::SyncParentDirectory(kVemoUserFile)) {
        UPDT_LOG_SRC_LINE("create %s failed. errno:%d, message:%m", kVemoUserFile, errno);
        return false;
    }
    return true;
}

int UPDTRewritePasswdHomes(UPDTRun &)
{
    if (RewritePasswd()) return 0;
    UPDT_LOG_TEXT("%s(%d) Rewrite /etc/passwd user home failed.", __func__, __LINE__);
    return -1;
}

int UPDTCreateVemoUserConf(UPDTRun &)
{
    if (CreateVemoUserConf()) return 0;
    UPDT_LOG_TEXT("%s(%d) Create /etc/vemouser failed.", __func__, __LINE__);
    return -1;
}
