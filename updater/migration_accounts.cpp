// Account and mail-service migrations: the system accounts and groups newer
// services need, the user-made accounts moved out of their names, and the
// administrator in group "smmsp". Whether an account or group exists is
// asked of the C library's lookups, which read the same files the lines
// are added to.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "migration_accounts.h"
#include "owner/owner.h"
#include "run_state.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/group.h"
#include "slib/user.h"
#include "updt_log.h"

namespace {

constexpr const char *kGroupFile = "/etc/group";
constexpr const char *kPasswdFile = "/etc/passwd";
constexpr const char *kShadowFile = "/etc/shadow";

// Ids up to this one belong to the system; above it, a user made the account or group.
constexpr unsigned kLastSystemId = 1024;
// Numbered names for a user-made account, and for a user-made group "ftp".
constexpr int kLastUserCopyNumber = 127;
constexpr int kLastGroupCopyNumber = 63;
// The longest numbered name: a longer one would be cut to a different name.
constexpr size_t kCopyNameMax = 63;
constexpr size_t kSmbHashSize = 33;

enum class Lookup { kAbsent, kFound, kError };

// The lookups tell "no such name" from a failure to read: a file that
// cannot be read must not pass for a free name.
Lookup LookUpUser(const char *name, uid_t *uid)
{
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct passwd entry{};
        struct passwd *found = nullptr;
        const int rc = getpwnam_r(name, &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // No passwd file at all holds no account either.
        if (rc == 0 || rc == ENOENT) {
            if (found == nullptr) return Lookup::kAbsent;
            if (uid != nullptr) *uid = found->pw_uid;
            return Lookup::kFound;
        }
        errno = rc;
        return Lookup::kError;
    }
}

Lookup LookUpGroup(const char *name, gid_t *gid)
{
    long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct group entry{};
        struct group *found = nullptr;
        const int rc = getgrnam_r(name, &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 0 || rc == ENOENT) {
            if (found == nullptr) return Lookup::kAbsent;
            if (gid != nullptr) *gid = found->gr_gid;
            return Lookup::kFound;
        }
        errno = rc;
        return Lookup::kError;
    }
}

// The name with a number after it, or "" when it would be too long to be that name.
std::string Numbered(const char *name, int number)
{
    std::string candidate = name + std::to_string(number);
    return candidate.size() <= kCopyNameMax ? candidate : std::string();
}

// One line as the new first line of an account file (created when missing).
bool AddLine(const char *file, const char *line)
{
    return SLIBFileAddLine(file, nullptr, line, 0) > 0;
}

// The first free "ftp<n>" group name, "" when none is (or the lookups fail).
std::string FreeFtpGroupName()
{
    for (int n = 1; n <= kLastGroupCopyNumber; ++n) {
        const std::string candidate = Numbered("ftp", n);
        switch (LookUpGroup(candidate.c_str(), nullptr)) {
        case Lookup::kAbsent:
            return candidate;
        case Lookup::kFound:
            break;
        case Lookup::kError:
            UPDT_LOG_TEXT("%s (%d) Failed to look up group [%s]. errno:%d, message:%m", __func__, __LINE__,
                          candidate.c_str(), errno);
            return {};
        }
    }
    return {};
}

// A user-made group "ftp" keeps its members under a numbered name; the
// system group is added only where no group "ftp" is left.
bool CopyUserMadeFtpGroup()
{
    gid_t gid = 0;
    const Lookup ftp = LookUpGroup("ftp", &gid);
    if (ftp == Lookup::kError) {
        UPDT_LOG_TEXT("%s (%d) Failed to look up group [ftp]. errno:%d, message:%m", __func__, __LINE__, errno);
        return false;
    }
    if (ftp == Lookup::kAbsent || gid <= kLastSystemId) return true;

    const std::string candidate = FreeFtpGroupName();
    if (candidate.empty()) return false;
    PVEMOGROUP raw = nullptr;
    const int got = VEMOGroupGet("ftp", &raw);
    const owner::UniqueMalloc<VEMOGROUP> group(raw);
    if (got != 0 || !group) {
        UPDT_LOG_TEXT("%s (%d) Failed to VEMOGroupGet() group [ftp].", __func__, __LINE__);
        return false;
    }
    // The same id and members under the new name; the record's strings stay
    // where the library put them, only the name points elsewhere.
    group->szName = const_cast<char *>(candidate.c_str());
    (void)VEMOGroupSet(nullptr, group.get());
    return true;
}

struct SystemLine {
    const char *file;
    const char *line;
};

// Adds the account lines of a missing name (passwd line, then shadow line).
// The failing file's name, or null.
template <size_t N>
const char *AddLines(const SystemLine (&lines)[N])
{
    for (const SystemLine &l : lines) {
        if (!AddLine(l.file, l.line)) return l.file;
    }
    return nullptr;
}

constexpr SystemLine kAnonymousLines[] = {
    {kPasswdFile, "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin"},
    {kShadowFile, "anonymous:*:10933:0:99999:7:::"},
};
constexpr SystemLine kFtpLines[] = {
    {kPasswdFile, "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin"},
    {kShadowFile, "ftp:*:10933:0:99999:7:::"},
};
constexpr SystemLine kPostfixLines[] = {
    {kPasswdFile, "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin"},
    {kShadowFile, "postfix:*:10933:0:99999:7:::"},
};
constexpr SystemLine kDovecotLines[] = {
    {kPasswdFile, "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin"},
    {kShadowFile, "dovecot:*:10933:0:99999:7:::"},
};

bool AddFtpAccountLines()
{
    const Lookup group = LookUpGroup("ftp", nullptr);
    if (group == Lookup::kError) {
        UPDT_LOG_TEXT("%s (%d) Failed to look up group [ftp]. errno:%d, message:%m", __func__, __LINE__, errno);
        return false;
    }
    if (group == Lookup::kAbsent) {
        if (!AddLine(kGroupFile, "ftp:x:21:nobody,ftp,nobody")) {
            UPDT_LOG_SRC_LINE("Failed to SLIBFileAddLine in to /etc/group.");
            return false;
        }
    }
    const struct {
        const char *name;
        const SystemLine (&lines)[2];
    } accounts[] = {{"anonymous", kAnonymousLines}, {"ftp", kFtpLines}};
    for (const auto &account : accounts) {
        const Lookup user = LookUpUser(account.name, nullptr);
        if (user == Lookup::kError) {
            UPDT_LOG_TEXT("%s (%d) Failed to look up user [%s]. errno:%d, message:%m", __func__, __LINE__,
                          account.name, errno);
            return false;
        }
        if (user == Lookup::kFound) continue;
        const char *failed = AddLines(account.lines);
        if (failed == kPasswdFile) {
            UPDT_LOG_SRC_LINE("Failed to SLIBFileAddLine in to /etc/passwd.");
            return false;
        }
        if (failed == kShadowFile) {
            UPDT_LOG_TEXT("%s (%d) Failed to SLIBFileAddLine in to /etc/shadow.", __func__, __LINE__);
            return false;
        }
    }
    return true;
}

// The line with "admin" among the members of the group line, or "" when
// it is there already. "admin" goes before "nobody" when that is a member,
// else last; names are whole members compared without regard to case, and
// every other member and field stays as it was. Empty members are dropped.
// false: the line has no member field.
bool WithAdmin(const std::string &line, std::string *out)
{
    size_t colon = 0;
    for (int i = 0; i < 3; ++i) {
        colon = line.find(':', i == 0 ? 0 : colon + 1);
        if (colon == std::string::npos) return false;
    }
    std::vector<std::string> members;
    const std::string list = line.substr(colon + 1);
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) members.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    auto is = [](const std::string &member, const char *name) { return strcasecmp(member.c_str(), name) == 0; };
    out->clear();
    for (const std::string &m : members) {
        if (is(m, "admin")) return true;
    }
    bool placed = false;
    std::string joined;
    for (const std::string &m : members) {
        if (!placed && is(m, "nobody")) {
            joined += "admin,";
            placed = true;
        }
        joined += m + ",";
    }
    if (!placed) joined += "admin,";
    joined.pop_back();
    *out = line.substr(0, colon + 1) + joined;
    return true;
}

}  // namespace

int CopyConflictingUser(const char *name)
{
    uid_t uid = 0;
    const Lookup existing = LookUpUser(name, &uid);
    if (existing == Lookup::kError) {
        UPDT_LOG_TEXT("%s (%d) Failed to look up user [%s]. errno:%d, message:%m", __func__, __LINE__, name, errno);
        return -1;
    }
    if (existing == Lookup::kAbsent || uid <= kLastSystemId) return 0;

    std::string candidate;
    for (int n = 1; n <= kLastUserCopyNumber && candidate.empty(); ++n) {
        const std::string numbered = Numbered(name, n);
        if (numbered.empty()) break;
        const Lookup taken = LookUpUser(numbered.c_str(), nullptr);
        if (taken == Lookup::kError) {
            UPDT_LOG_TEXT("%s (%d) Failed to look up user [%s]. errno:%d, message:%m", __func__, __LINE__,
                          numbered.c_str(), errno);
            return -1;
        }
        if (taken == Lookup::kAbsent) candidate = numbered;
    }
    if (candidate.empty()) return -1;
    if (!UPDTEnsureVemoUserConf()) return -1;

    PVEMOUSER rawOld = nullptr;
    const int got = VEMOUserGet(name, &rawOld);
    const owner::UniqueMalloc<VEMOUSER> old(rawOld);
    if (got != 0 || !old) {
        UPDT_LOG_TEXT("%s (%d) Failed to VEMOUserGet() user [%s].", __func__, __LINE__, name);
        return -1;
    }
    char lm[kSmbHashSize] = {};
    char nt[kSmbHashSize] = {};
    if (VEMOUserGetSmbPasswd(name, lm, sizeof lm, nt, sizeof nt) != 0) {
        UPDT_LOG_TEXT("%s (%d) Failed to VEMOUserGetSmbPasswd() user [%s].", __func__, __LINE__, name);
        return -1;
    }

    PVEMOUSER rawCopy = nullptr;
    const int alloc = VEMOUserAlloc(&rawCopy, candidate.c_str(), nullptr, -1, VEMO_USER_DEFAULT_GID, old->szDesc,
                                    nullptr, nullptr, old->expire, 0, nullptr, 0);
    owner::UniqueMalloc<VEMOUSER> copy(rawCopy);
    if (alloc != 0 || !copy) {
        UPDT_LOG_TEXT("%s (%d) Failed to VEMOUserAlloc() user [%s].", __func__, __LINE__, candidate.c_str());
        return -1;
    }
    copy->type = VEMO_USER_TYPE_NONE;
    // A copy that could not be created shows in the password step below,
    // which finds no account to set.
    (void)VEMOUserSet(nullptr, copy.get());

    PVEMOUSER users[] = {copy.get()};
    const char *hashes[] = {old->szPasswd};
    const char *lms[] = {lm};
    const char *nts[] = {nt};
    if (VEMOUserSetPasswd(users, hashes, lms, nts, 1) != 0) {
        UPDT_LOG_TEXT("%s (%d) Failed to VEMOUserSetPasswd() user [%s].", __func__, __LINE__, candidate.c_str());
        return -1;
    }
    return 0;
}

int UPDTAddFtpAccounts(UPDTRun &)
{
    const bool ok = CopyUserMadeFtpGroup() && CopyConflictingUser("ftp") >= 0 &&
                    CopyConflictingUser("anonymous") >= 0 && AddFtpAccountLines();
    if (ok) return 0;
    UPDT_LOG_TEXT("%s (%d) Failed to add ftp user/group.", __func__, __LINE__);
    return -1;
}

int UPDTAddMailAccounts(UPDTRun &)
{
    const struct {
        bool group;
        const char *name;
        const char *groupLine;
        const SystemLine *lines;  // passwd, then shadow
    } entries[] = {
        {true, "postfix", "postfix:x:125:postfix", nullptr},
        {true, "maildrop", "maildrop:x:126:", nullptr},
        {true, "dovecot", "dovecot:x:143:dovecot", nullptr},
        {false, "postfix", nullptr, kPostfixLines},
        {false, "dovecot", nullptr, kDovecotLines},
    };
    for (const auto &e : entries) {
        const Lookup found = e.group ? LookUpGroup(e.name, nullptr) : LookUpUser(e.name, nullptr);
        if (found == Lookup::kFound) continue;
        const char *failed = nullptr;
        if (found == Lookup::kError) {
            UPDT_LOG_SRC_LINE("Failed to look up [%s]. errno:%d, message:%m", e.name, errno);
        } else if (e.group) {
            if (!AddLine(kGroupFile, e.groupLine)) failed = kGroupFile;
        } else if (!AddLine(e.lines[0].file, e.lines[0].line)) {
            failed = kPasswdFile;
        } else if (!AddLine(e.lines[1].file, e.lines[1].line)) {
            failed = kShadowFile;
        }
        if (found != Lookup::kError && failed == nullptr) continue;
        if (failed != nullptr) UPDT_LOG_SRC_LINE("Failed to SLIBFileAddLine in to %s.", failed);
        UPDT_LOG_TEXT("%s(%d) Create postwick users failed.", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int CheckAndUpdateSmmspGroup(UPDTRun &)
{
    constexpr const char *kKey = "smmsp:";
    char line[1024] = {};
    if (SLIBFileGetLine(kGroupFile, kKey, line, sizeof line, OP_MATCH_PREFIX) <= 0) {
        UPDT_LOG_TEXT("%s (%s):%d SLIBFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]", UPDT_SRC, __func__,
                      __LINE__, kGroupFile, kKey, SLIBErrGet());
        return -1;
    }
    std::string updated;
    if (!WithAdmin(line, &updated)) {
        UPDT_LOG_TEXT("%s (%s):%d no member list in [%s] of %s", UPDT_SRC, __func__, __LINE__, line, kGroupFile);
        return -1;
    }
    if (updated.empty()) return 0;
    if (SLIBFileSetLine(kGroupFile, kKey, updated.c_str(), OP_MATCH_PREFIX) <= 0) {
        UPDT_LOG_TEXT("%s (%s):%d SLIBFileSetLine() write %s failed! key=[%s] errno=[0x%04X]", UPDT_SRC, __func__,
                      __LINE__, kGroupFile, kKey, SLIBErrGet());
        return -1;
    }
    return 0;
}
