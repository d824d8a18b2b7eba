// The flash stages of a run: the patch plan, the backup, the write with
// verification, the rollback, and the whole-flash path.
#pragma once

#include <memory>

#include "vemo_mtd.h"

// Pre-flash migration steps; returns 0, or the result code that ends the run (20, 21).
int UPDTPreFlashMigration(void);
// Post-flash steps before the configuration update (photo folders, databases).
void UPDTPostFlashMigration(void);
// The configuration update after a write: 0, or -1 when a step that counts failed.
int UPDTUpdateConfig(void);

#include "patch_plan.h"

int UPDTBackupOldPartition(const unsigned char *pEntries, int count);
int UPDTDoPatch(const unsigned char *pEntries, int count);
int UPDTRollBack(const unsigned char *pEntries, int count);
// 1 with the directory and count recorded by a complete backup that an
// interrupted run left behind, else 0.
int UPDTLoadInterruptedBackup(std::unique_ptr<unsigned char[]> &entries, int &count);
int UPDTCopyFile(const char *szSrc, const char *szDst, uint64_t length, int chunk);
int UPDTVerifyFile(const char *szSrc, const char *szDst, uint64_t length, int chunk);
int UPDTMSysUpdate(char *pcStage);

// Progress of the write phase, in bytes (every byte is written once and read back once).
extern uint64_t gBytesToProcess;
extern uint64_t gBytesProcessed;

#define UPDT_BACKUP_DIR "b@ckup"
