// Adds, changes or removes an rsync account: its name in the "auth users"
// line of "/etc/rsyncd.conf" and its line in "/etc/rsyncd.secrets".
//
// The daemon is stopped while the files change and started again in every
// case once it was stopped: a failed change must not leave the network
// backup service down. Everything that can refuse the change (a name list
// or a secrets line too long for the readers' buffers, an unreadable line)
// is decided before the first file is touched, so a refusal leaves both
// files as they were.
//
// No pause before the start: the stop action returns only once the old
// daemon is gone, and rsync binds its port with SO_REUSEADDR, so connections
// of the old daemon left in TIME_WAIT do not keep the new one from
// listening.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "backup_internal.h"
#include "slib/backup.h"
#include "slib/durable.h"
#include "slib/exec.h"
#include "slib/file.h"
#include "slib/str.h"
#include "slib_module.h"

namespace {

constexpr char kAuthUsersKey[] = "auth users =";
constexpr char kAuthUsersPrefix[] = "auth users = ";
constexpr char kSecretsFileLine[] = "secrets file = " SZF_RSYNCD_SECRETS;
constexpr int kSecretsFileLineSize = 256;

// An rsync account name fits the files it goes into: rsync splits "auth
// users" at commas and blanks and reads options after a colon, the
// secrets file splits at the first colon, and a line break would add lines.
bool IsAccountName(const char *sz)
{
    if (sz == nullptr || *sz == '\0') return false;
    for (const unsigned char c : std::string_view(sz)) {
        if (c == ',' || c == ':' || c == ' ' || c == '\t' || std::iscntrl(c)) return false;
    }
    return true;
}

struct Change {
    int op = 0;
    const char *szOld = nullptr;  // rsync account names ("root" for "admin")
    const char *szNew = nullptr;
    const char *szSecret = nullptr;
};

// What becomes of the "auth users" line.
struct AuthUsersPlan {
    enum class Action { kKeep, kAppend, kReplace } action = Action::kKeep;
    std::string line;
};

std::vector<std::string> SplitNames(char *szList)
{
    std::vector<std::string> names;
    for (char *cursor = szList; cursor != nullptr;) {
        char *piece = strsep(&cursor, ",");
        SLIBStrTrimSpace(piece, nullptr);
        if (*piece != '\0') names.emplace_back(piece);
    }
    return names;
}

int FindName(const std::vector<std::string> &names, const char *sz)
{
    for (size_t i = 0; sz != nullptr && i < names.size(); ++i) {
        if (slib_backup::SameAccount(names[i].c_str(), sz)) return static_cast<int>(i);
    }
    return -1;
}

// Works out the new "auth users" line without changing anything. 0 or -1.
int PlanAuthUsers(const Change &c, AuthUsersPlan *plan)
{
    char szLine[NETBKP_AUTH_USERS_LINE_SIZE] = {};
    // A line longer than the buffer fails here (0x0100) rather than being
    // read cut, which would drop the names beyond the cut on the rewrite.
    const int found = SLIBFileGetLine(SZF_RSYNCD_CONF, kAuthUsersKey, szLine, sizeof szLine, 0);
    if (found < 0) {
        syslog(LOG_ERR, "%s %s(%d): SLIBFileGetLine(szStrFile=[%s], szKey=[auth users]) failed", SLIB_MODULE,
               "NetBackupSetAuthUser", __LINE__, SZF_RSYNCD_CONF);
        return -1;
    }
    if (found == 0) {
        // Nothing to take a name out of.
        if (c.op == NETBKP_OP_REMOVE) return 0;
        plan->action = AuthUsersPlan::Action::kAppend;
        plan->line = std::string(kAuthUsersPrefix) + c.szNew;
    } else {
        const std::string before = szLine;
        char *szList = std::strchr(szLine, '=') + 1;
        if (SLIBStrTrimSpace(szList, nullptr) < 0) {
            syslog(LOG_ERR, "%s %s(%d): SLIBStrTrimSpace(szInputStr=[%s]) failed", SLIB_MODULE,
                   "NetBackupSetAuthUser", __LINE__, szList);
            return -1;
        }
        std::vector<std::string> names = SplitNames(szList);
        const int iOld = FindName(names, c.szOld);
        const int iNew = FindName(names, c.szNew);
        if (c.op == NETBKP_OP_ADD && iNew < 0) {
            names.emplace_back(c.szNew);
        } else if (c.op == NETBKP_OP_CHANGE && iOld >= 0) {
            // A new name listed already replaces nothing: listed twice it
            // would only grow the line.
            if (iNew >= 0 && iNew != iOld) {
                names.erase(names.begin() + iOld);
            } else {
                names[static_cast<size_t>(iOld)] = c.szNew;
            }
        } else if (c.op == NETBKP_OP_CHANGE && iNew < 0) {
            names.emplace_back(c.szNew);
        } else if (c.op == NETBKP_OP_REMOVE && iOld >= 0) {
            names.erase(names.begin() + iOld);
        } else {
            return 0;
        }
        std::string line = kAuthUsersKey;
        for (size_t i = 0; i < names.size(); ++i) line += (i == 0 ? " " : ",") + names[i];
        // A new secret under the same name changes no line.
        if (line == before) return 0;
        plan->action = AuthUsersPlan::Action::kReplace;
        plan->line = std::move(line);
    }
    // Read back into the same buffer size it must fit, or later changes
    // would fail on it (or, read cut, lose names).
    if (plan->line.size() >= NETBKP_AUTH_USERS_LINE_SIZE) {
        syslog(LOG_ERR, "%s %s(%d): the auth users line would be %zu bytes long; refused", SLIB_MODULE,
               "NetBackupSetAuthUser", __LINE__, plan->line.size());
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    return 0;
}

int ApplyAuthUsers(const AuthUsersPlan &plan)
{
    const char *szLine = plan.line.c_str();
    if (plan.action == AuthUsersPlan::Action::kAppend &&
        SLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, szLine, OP_INSERT_AFTER) <= 0) {
        syslog(LOG_ERR, "%s %s(%d): SLIBFileAddLine(szStrFile=[%s], szLine=[%s]) failed", SLIB_MODULE,
               "NetBackupSetAuthUser", __LINE__, SZF_RSYNCD_CONF, szLine);
        return -1;
    }
    if (plan.action == AuthUsersPlan::Action::kReplace &&
        SLIBFileSetLine(SZF_RSYNCD_CONF, kAuthUsersKey, szLine, OP_MATCH_PREFIX) <= 0) {
        syslog(LOG_ERR, "%s %s(%d): SLIBFileSetLine(szFile=[%s], szKey=[auth users]) failed", SLIB_MODULE,
               "NetBackupSetAuthUser", __LINE__, SZF_RSYNCD_CONF);
        return -1;
    }
    return 0;
}

// The daemon reads its secrets from the file this module writes.
int EnsureSecretsFileLine()
{
    char szLine[kSecretsFileLineSize] = {};
    const int found = SLIBFileGetLine(SZF_RSYNCD_CONF, kSecretsFileLine, szLine, sizeof szLine, 0);
    if (found < 0) {
        syslog(LOG_ERR, "%s %s(%d): SLIBFileGetLine(szFile=[%s], szKey=[%s]) failed", SLIB_MODULE, __func__,
               __LINE__, SZF_RSYNCD_CONF, kSecretsFileLine);
        return -1;
    }
    if (found == 0 && SLIBFileAddLine(SZF_RSYNCD_CONF, nullptr, kSecretsFileLine, OP_INSERT_AFTER) <= 0) {
        syslog(LOG_ERR, "%s %s(%d): SLIBFileAddLine(szFile=[%s], szLine=[%s]) failed", SLIB_MODULE, __func__,
               __LINE__, SZF_RSYNCD_CONF, kSecretsFileLine);
        return -1;
    }
    return 0;
}

// Replaces the line of szName (the whole name and ":", ignoring case as
// account names compare) by szLine: 1 when it was there, 0 when not, -1.
int ReplaceSecretLine(const char *szName, const char *szLine)
{
    const std::string key = std::string(szName) + ":";
    return SLIBFileSetLine(SZF_RSYNCD_SECRETS, key.c_str(), szLine, OP_MATCH_PREFIX | OP_MATCH_NOCASE);
}

int NetBackupSetRsyncdSecrets(const Change &c, const std::string &line)
{
    struct stat st{};
    if (::stat(SZF_RSYNCD_SECRETS, &st) != 0) {
        if (errno != ENOENT) {
            syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]", SLIB_MODULE, __func__, __LINE__,
                   SZF_RSYNCD_SECRETS, errno);
            SLIB_ERR_SET(SLIB_ERR_STAT);
            return -1;
        }
        const std::string bytes = line + "\n";
        if (!slib::WriteFileDurably(SZF_RSYNCD_SECRETS, bytes.data(), bytes.size())) {
            syslog(LOG_ERR, "%s: %s(%d) - writing %s failed! error_code[%d]=[%m]", SLIB_MODULE, __func__, __LINE__,
                   SZF_RSYNCD_SECRETS, errno);
            SLIB_ERR_SET(SLIB_ERR_WRITE);
            return -1;
        }
        return slib_backup::SecretsFileSetOwner();
    }
    int replaced = 0;
    if (c.szOld != nullptr) {
        replaced = ReplaceSecretLine(c.szOld, line.c_str());
        if (replaced < 0) {
            syslog(LOG_ERR, "%s %s(%d):can not set %s's password", SLIB_MODULE, __func__, __LINE__, c.szOld);
            return -1;
        }
    }
    // An account added again gets its new secret in place of the old line:
    // rsync reads the first line of a name, so an appended one would never
    // count.
    if (replaced == 0) {
        replaced = ReplaceSecretLine(c.szNew, line.c_str());
        if (replaced < 0) {
            syslog(LOG_ERR, "%s %s(%d):can not set %s's password", SLIB_MODULE, __func__, __LINE__, c.szNew);
            return -1;
        }
    }
    if (replaced == 0 && SLIBFileAddLine(SZF_RSYNCD_SECRETS, nullptr, line.c_str(), OP_INSERT_AFTER) <= 0) {
        syslog(LOG_ERR, "%s %s(%d):can not add %s's password", SLIB_MODULE, __func__, __LINE__, c.szNew);
        return -1;
    }
    return slib_backup::SecretsFileSetOwner();
}

// Steps with the daemon stopped. 0 or -1.
int ChangeFiles(const Change &c)
{
    AuthUsersPlan plan;
    if (PlanAuthUsers(c, &plan) < 0) return -1;
    std::string secretLine;
    if (c.op != NETBKP_OP_REMOVE) {
        secretLine = std::string(c.szNew) + ":" + c.szSecret;
        if (secretLine.size() > NETBKP_SECRET_LINE_MAX) {
            syslog(LOG_ERR, "%s %s(%d): the secrets line of %s would be %zu bytes long; refused", SLIB_MODULE,
                   __func__, __LINE__, c.szNew, secretLine.size());
            SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
            return -1;
        }
    }
    if (ApplyAuthUsers(plan) < 0 || EnsureSecretsFileLine() < 0) return -1;
    if (c.op == NETBKP_OP_REMOVE) return NetBackupDelSecret(c.szOld);
    return NetBackupSetRsyncdSecrets(c, secretLine);
}

}  // namespace

extern "C" int VEMONetBackupSetServerPasswd(const char *szOldName, const char *szNewName, const char *szSecret,
                                            int op)
{
    const bool oldOk = IsAccountName(szOldName);
    const bool newOk = IsAccountName(szNewName);
    const bool secretOk = szSecret != nullptr && *szSecret != '\0' && slib_backup::IsOneLine(szSecret);
    const bool valid = (op == NETBKP_OP_ADD && newOk && secretOk) ||
                       (op == NETBKP_OP_CHANGE && oldOk && newOk && secretOk) || (op == NETBKP_OP_REMOVE && oldOk);
    if (!valid) {
        syslog(LOG_ERR, "%s %s(%d) : bad parameters", SLIB_MODULE, __func__, __LINE__);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    Change c;
    c.op = op;
    c.szOld = op == NETBKP_OP_ADD ? nullptr : slib_backup::RsyncAccountOf(szOldName);
    c.szNew = op == NETBKP_OP_REMOVE ? nullptr : slib_backup::RsyncAccountOf(szNewName);
    c.szSecret = szSecret;

    if (SLIBCExec(SZF_RSYNCD_SCRIPT, "stop", nullptr, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s %s(%d): failed to stop S84rsyncd.sh.", SLIB_MODULE, __func__, __LINE__);
    }
    const int rc = ChangeFiles(c);
    const unsigned int code = SLIBErrGet();
    if (SLIBCExec(SZF_RSYNCD_SCRIPT, "start", nullptr, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d(%s): failed to start S84rsyncd.sh.", SLIB_MODULE, __LINE__, __func__);
        // The caller learns why the change failed, not why the start did.
        if (rc < 0) SLIBErrSetCode(code);
    }
    return rc < 0 ? -1 : 0;
}
