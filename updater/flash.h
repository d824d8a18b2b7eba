// The flash stages of a run: the patch plan, the backup, the write with
// verification, the rollback, and the whole-flash path.
#pragma once

#include "vemo_mtd.h"

// Pre-flash migration steps; returns 0, or the result code that ends the run (20, 21).
int UPDTPreFlashMigration(void);
// Post-flash steps before the configuration update (photo folders, databases).
void UPDTPostFlashMigration(void);
// The configuration update after a write: 0, or -1 when a step that counts failed.
int UPDTUpdateConfig(void);

int UPDTInitPatchInfo(const unsigned char *pEntries, int count);
int UPDTBackupOldPartition(void);
int UPDTDoPatch(void);
int UPDTRollBack(const unsigned char *pEntries, int count);
int UPDTMSysUpdate(char *pcStage);
