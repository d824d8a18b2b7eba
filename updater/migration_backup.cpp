// Backup, rsync and package-data migrations. Steps not carried yet succeed
// without doing anything.
#include "migration_backup.h"

#include "run_state.h"

int UpdateRsyncdConf(UPDTRun &)
{
    return 0;
}

int CheckAndUpdateRsyncdSecrets(UPDTRun &)
{
    return 0;
}

int UPDTConvertUsbBackup(UPDTRun &)
{
    return 0;
}

int UPDTConvertNetBackup(UPDTRun &)
{
    return 0;
}

int UPDTOpenPhotoEaDir(UPDTRun &)
{
    return 0;
}

int UPDTDatabaseStep(UPDTRun &)
{
    return 0;
}

int UpdatePackageDatabases(UPDTRun &)
{
    return 0;
}

int UPDTDatabaseDropStep(UPDTRun &)
{
    return 0;
}

int UPDTRelinkSqueezeCenter(UPDTRun &)
{
    return 0;
}
