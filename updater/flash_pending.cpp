// The flash write stages are not part of this build yet: a run that gets
// this far stops before anything is written to the flash.
#include "flash.h"
#include "updater.h"

int UPDTPreFlashMigration(void)
{
    return 0;
}

void UPDTPostFlashMigration(void) {}

int UPDTUpdateConfig(void)
{
    return 0;
}

int UPDTInitPatchInfo(const unsigned char *, int)
{
    UPDT_LOG("the patch plan is not available in this build");
    return -1;
}

int UPDTBackupOldPartition(void)
{
    return -1;
}

int UPDTDoPatch(void)
{
    return -1;
}

int UPDTRollBack(const unsigned char *, int)
{
    return -1;
}

int UPDTMSysUpdate(char *)
{
    UPDT_LOG("the whole-flash update is not available in this build");
    return UPDT_ERR_PATCH_PLAN;
}
