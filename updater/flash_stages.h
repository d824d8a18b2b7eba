// The flash stages of a run (the backup, the write with verification, the
// rollback, the whole-flash layout) and the one update sequence that runs
// them through a flash layout.
#pragma once

#include <stdint.h>

#include <string>

#include "patch_plan.h"
#include "vemo_mtd.h"

struct UPDTRun;

// A flash layout: how a run reads the partition directory, plans, writes and
// rolls back. The update sequence is the same for every layout; what differs
// between them is behind this interface.
class UPDTFlashLayout {
public:
    virtual ~UPDTFlashLayout() = default;

    // The layout's name in the run record ("standard", "junior", "msys"):
    // a backup is only ever resumed on the layout it was taken from.
    virtual const char *RecordName() const = 0;
    // Whether the migration's flash phases run around the write (the
    // pre-flash steps, the post-flash steps before the configuration
    // update), and the end of a run is the standard one: the archive moved
    // before the clean-shutdown marker and only after a success. Otherwise
    // only the configuration update runs, no marker is written, and the
    // archive is moved at the very end, also after a failure.
    virtual bool RunsFlashMigration() const = 0;
    // What the resume line calls the directory ("directory", "table").
    virtual const char *DirectoryWord() const = 0;

    // Reads the partition directory into run.fisEntries / run.fisCount.
    // UPDT_OK, or the result code that ends the run (logged under func).
    virtual int ReadDirectory(UPDTRun &run, const char *func) = 0;
    // Whether a directory an interrupted run saved fits this layout.
    virtual bool FitsSavedDirectory(int count) const = 0;
    // The patch plan: 0 or -1.
    virtual int Plan(UPDTRun &run) = 0;
    // The write of the planned rows: 0 or -1.
    virtual int Write(UPDTRun &run) = 0;
    // Puts back what the write changed, from the backup: 0 or -1.
    virtual int RollBack(UPDTRun &run) = 0;
};

// The standard and junior layouts: partitions described by the FIS directory.
UPDTFlashLayout &UPDTFisLayout(bool junior);
// The whole-flash layout, re-partitioned by reformatting.
UPDTFlashLayout &UPDTWholeFlashLayout();

// Which migration phases a run carries out around the write: none with
// "-g"; only the configuration update on the whole-flash layout; all three
// (pre-flash steps, post-flash steps, configuration update) otherwise.
struct UPDTMigrationPhases {
    bool preFlash = false;
    bool postFlash = false;
    bool configUpdate = false;
    bool operator==(const UPDTMigrationPhases &) const = default;
};
UPDTMigrationPhases UPDTPhasesOf(const UPDTRun &run, const UPDTFlashLayout &layout);

// The update from the migration's first phase to the removal of the backup,
// through a layout. Returns the result code; func names the caller in the
// sequence's own log lines.
int UPDTUpdateSequence(UPDTRun &run, UPDTFlashLayout &layout, const char *func);

// Sets the stage and writes its progress record.
void UPDTSetStage(UPDTRun &run, char stage, int value);

// --- backup, write, verification, rollback ---
int UPDTBackupOldPartition(UPDTRun &run, const unsigned char *pEntries, int count);
int UPDTDoPatch(UPDTRun &run, const unsigned char *pEntries, int count);
int UPDTRollBack(UPDTRun &run, const unsigned char *pEntries, int count);
// Copy and verification in chunks, counted into the write phase's progress.
int UPDTCopyFile(UPDTRun &run, const char *szSrc, const char *szDst, uint64_t length, int chunk);
int UPDTVerifyFile(UPDTRun &run, const char *szSrc, const char *szDst, uint64_t length, int chunk);

// --- the whole-flash layout ---
int UPDTMSysUpdate(UPDTRun &run);
int UPDTMSysGetPartitionInfo(const UPDTRun &run, unsigned char *pEntries);
int UPDTMSysInitPatchInfo(UPDTRun &run, const unsigned char *pEntries, int count);
int UPDTMSysFormat(const uint32_t *pUnits, int count);
int UPDTMSysDoPatch(UPDTRun &run, const unsigned char *pEntries, int count, int *pRepartitioned);
int UPDTMSysRollBack(UPDTRun &run, const unsigned char *pEntries, int count, int repartitioned);

// The name of a directory entry, which may fill its 16 bytes without a NUL.
std::string UPDTEntryName(const unsigned char *entry);
// The backup copy of the partition a directory entry names.
std::string UPDTBackupFile(const UPDTRun &run, const char *partition);
// dd of a partition or copy, without a shell; logged as the shell command
// ("command=[...]" or "szCmd=[...]"); blocks > 0 limits it to that many blocks.
int UPDTDdPartition(const std::string &from, const std::string &to, const char *bs, const char *func, int line,
                    bool asCommand, uint64_t blocks = 0);
// Compares the first length bytes of a backup copy or image with a device
// (logged under func as the write's verification is); 0 when they are equal.
int UPDTVerifyCopy(const char *func, const std::string &src, const char *dev, uint64_t length);
// A path in the working directory.
std::string UPDTWorkPath(const UPDTRun &run, const std::string &name);

#define UPDT_BACKUP_DIR "b@ckup"
