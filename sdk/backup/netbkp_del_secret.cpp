// Removes an account's line from the rsync secrets file.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "backup_internal.h"
#include "slib/backup.h"
#include "slib/file.h"
#include "slib_module.h"

extern "C" int NetBackupDelSecret(const char *szName)
{
    if (szName == nullptr || *szName == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st{};
    if (::stat(SZF_RSYNCD_SECRETS, &st) != 0) {
        syslog(LOG_ERR, "%s %s(%d): stat(%s) failed! error_code[%d]=[%m]\n", SLIB_MODULE, __func__, __LINE__,
               SZF_RSYNCD_SECRETS, errno);
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    // The whole name and its colon ("bob:" never matches "bobby:"), ignoring
    // case as account names compare.
    const std::string key = std::string(szName) + ":";
    if (SLIBFileSetLine(SZF_RSYNCD_SECRETS, key.c_str(), nullptr, OP_MATCH_PREFIX | OP_MATCH_NOCASE) < 0) {
        syslog(LOG_ERR, "%s %s(%d): SLIBFileSetLine(szFile=[%s], szKey=[%s]) failed (Delete Failed)", SLIB_MODULE,
               __func__, __LINE__, SZF_RSYNCD_SECRETS, key.c_str());
        return -1;
    }
    return slib_backup::SecretsFileSetOwner();
}
