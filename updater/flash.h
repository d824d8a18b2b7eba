// The flash stages of a run: the patch plan, the backup, the write with
// verification, the rollback, and the whole-flash path.
#pragma once

#include <memory>
#include <string>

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
int UPDTCopyFile(const char *szSrc, const char *szDst, uint64_t length, int chunk);
int UPDTVerifyFile(const char *szSrc, const char *szDst, uint64_t length, int chunk);
int UPDTMSysUpdate(char *pcStage);

// The name of a directory entry, which may fill its 16 bytes without a NUL.
std::string UPDTEntryName(const unsigned char *entry);
// The backup copy of the partition a directory entry names.
std::string UPDTBackupFile(const char *partition);
// dd of a partition or copy, without a shell; logged as the shell command
// ("command=[...]" or "szCmd=[...]"); blocks > 0 limits it to that many blocks.
int UPDTDdPartition(const std::string &from, const std::string &to, const char *bs, const char *func, int line,
                    bool asCommand, uint64_t blocks = 0);
// Compares the first length bytes of a backup copy or image with a device
// (logged under func as the write's verification is); 0 when they are equal.
int UPDTVerifyCopy(const char *func, const std::string &src, const char *dev, uint64_t length);

// Progress of the write phase, in bytes (every byte is written once and read back once).
extern uint64_t gBytesToProcess;
extern uint64_t gBytesProcessed;

#define UPDT_BACKUP_DIR "b@ckup"
