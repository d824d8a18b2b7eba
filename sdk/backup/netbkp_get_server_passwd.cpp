// Reads an account's secret from the rsync secrets file.
#include <cstring>
#include <string>

#include "backup_internal.h"
#include "slib/backup.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int VEMONetBackupGetServerPasswd(const char *szUser, char *szBuf, int cbBuf)
{
    if (szUser == nullptr || *szUser == '\0' || szBuf == nullptr || cbBuf <= 0) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // The whole name and its colon, however long (a cut name could match
    // another account's line), ignoring case as account names compare.
    const std::string key = std::string(slib_backup::RsyncAccountOf(szUser)) + ":";
    char szLine[NETBKP_SECRET_LINE_MAX + 1] = {};
    if (SLIBFileGetLine(SZF_RSYNCD_SECRETS, key.c_str(), szLine, sizeof szLine,
                        OP_MATCH_PREFIX | OP_MATCH_NOCASE) <= 0) {
        syslog(LOG_ERR, "%s(%d):can not get rsync server password! ", __func__, __LINE__);
        return -1;
    }
    const char *szSecret = szLine + key.size();
    if (*szSecret == '\0') {
        syslog(LOG_ERR, "%s(%d): %s format error! ", __func__, __LINE__, SZF_RSYNCD_SECRETS);
        SLIB_ERR_SET(SLIB_ERR_FORMAT);
        return -1;
    }
    // A secret cut to the buffer would be a wrong secret.
    const size_t cch = std::strlen(szSecret);
    if (cch >= static_cast<size_t>(cbBuf)) {
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(szBuf, szSecret, cch + 1);
    return 0;
}
