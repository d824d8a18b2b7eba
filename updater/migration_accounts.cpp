// Account and mail-service migrations. Steps not carried yet succeed
// without doing anything.
#include "migration_accounts.h"

#include "run_state.h"

int CheckAndUpdateSmmspGroup(UPDTRun &)
{
    return 0;
}

int UPDTAddFtpAccounts(UPDTRun &)
{
    return 0;
}

int UPDTRewritePasswdHomes(UPDTRun &)
{
    return 0;
}

int UPDTCreateVemoUserConf(UPDTRun &)
{
    return 0;
}

int UPDTAddMailAccounts(UPDTRun &)
{
    return 0;
}

int CopyConflictingUser(const char *)
{
    return 0;
}

bool UPDTEnsureVemoUserConf(void)
{
    return true;
}
