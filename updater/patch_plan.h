// The patch plan: one row per flash partition, saying where it lies, how
// long it is, how much new data it takes and whether it is written.
#pragma once

#include <stdint.h>

typedef struct _tag_PATCHINFO_ {
    const char *szPartition;  // FIS name of the partition
    const char *szFile;       // patch file, relative to the working directory
    uint32_t start;           // flash address
    uint32_t dataLength;      // bytes to write
    uint32_t size;            // partition length
    int balance;              // spare erase blocks; negative when the data does not fit
    int delta;                // blocks added (positive) or removed by the adjustment
    int needUpdate;           // written (and moved or resized) by this run
    int fromPackage;          // the package has an image for it; otherwise a written row only moves
} PATCHINFO;

// Partition name to device of the chosen layout.
typedef struct _tag_DEVICEINFO_ {
    const char *szPartition;
    const char *szDevice;
} DEVICEINFO;

#define UPDT_MAX_PARTITIONS 8

struct UPDTRun;

// Copies the layout's initial rows into the run's tables (junior: 6 rows,
// standard: 8) and sets the partition count and the directory device.
void UPDTSelectLayout(UPDTRun &run, int junior);

const char *SzUPDTGetDeviceByName(const UPDTRun &run, const char *szName);
int GetIdxByName(const char *szName, const unsigned char *pEntries, int count);

// Reads the erase block size of the directory device, then plans the rows
// (UPDTPlanPatchRows).
int UPDTInitPatchInfo(UPDTRun &run, const unsigned char *pEntries, int count);
// The plan itself, once the erase block size is known: every row of the
// layout from its directory entry and its image in the working directory,
// the flash limit, and the soundness check. 0 or -1 (logged).
int UPDTPlanPatchRows(UPDTRun &run, const unsigned char *pEntries, int count);

// Moves erase blocks of eraseBlock bytes from the rows with the most spare
// to the rows whose data does not fit, then shifts and resizes the rows in
// table order; a table with `count` rows is followed by an empty row or
// ends at count. 0, or -1 when no donor is left.
int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count, uint32_t eraseBlock);
int UPDTHasNegativeBalance(const PATCHINFO *pRows, int count);
int UPDTIsFixedPartition(const char *szName);
int RecoverFISDirTable_R55XPlus_V284(const UPDTRun &run);

// Blocks of eraseBlock bytes needed by a data length (rounded up).
uint64_t UPDTBlocksNeeded(uint64_t length, uint32_t eraseBlock);
// Fills a row from its directory entry and its patch file, logs it, and
// returns the blocks its data needs (shared with the whole-flash plan), or -1
// for an image the plan must refuse: not a regular file of the package, or
// larger than a partition can ever be.
int UPDTFillPatchRow(const UPDTRun &run, PATCHINFO *pRow, const unsigned char *pEntry, int wholeFlash);

// Whether the plan, once adjusted as the write will adjust it, keeps every
// fixed partition where it is, keeps every partition on the flash the
// directory describes, gives every image room in its partition and lets no
// two partitions overlap. Returns 0, or -1 (logged) when the plan must be
// refused before anything is written. A plan the adjustment cannot balance
// passes: the write reports it.
int UPDTCheckPatchPlan(const PATCHINFO *pRows, int count, const unsigned char *pEntries, int entryCount,
                       uint32_t eraseBlock);
