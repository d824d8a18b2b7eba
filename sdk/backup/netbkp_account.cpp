// Account names of the rsync daemon: how they compare, the device user that
// has another name there, and the secrets file's owner and mode.
#include <fcntl.h>
#include <sys/stat.h>

#include "backup_internal.h"
#include "owner/owner.h"
#include "slib/durable.h"
#include "slib/unicode.h"
#include "slib_module.h"

namespace slib_backup {

namespace {

// rsync's strict modes refuse a secrets file that others may read or write
// or that root does not own; the appliance's group 25 may read it.
constexpr mode_t kSecretsMode = 0640;
constexpr uid_t kSecretsOwner = 0;
constexpr gid_t kSecretsGroup = 25;

}  // namespace

bool SameAccount(const char *szA, const char *szB)
{
    return szA != nullptr && szB != nullptr && SLIBUnicodeUTF8StrCaseCmp(szA, szB) == 0;
}

const char *RsyncAccountOf(const char *szName)
{
    return SameAccount(szName, "admin") ? "root" : szName;
}

int SecretsFileSetOwner()
{
    // Through a descriptor: the file checked, changed and synced is one file
    // even if the name is replaced meanwhile; a link is not followed.
    owner::UniqueFd fd(::open(SZF_RSYNCD_SECRETS, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return -1;
    }
    if (::fchown(fd.get(), kSecretsOwner, kSecretsGroup) != 0 || ::fchmod(fd.get(), kSecretsMode) != 0 ||
        !slib::SyncDescriptor(fd.get())) {
        SLIB_ERR_SET(SLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace slib_backup
