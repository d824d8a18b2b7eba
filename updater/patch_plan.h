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

// Process-wide tables of the run, each followed by an empty row.
extern PATCHINFO gPatchInfo[UPDT_MAX_PARTITIONS + 1];
extern DEVICEINFO gDeviceInfo[UPDT_MAX_PARTITIONS + 1];
extern uint32_t gEraseBlockSize;

// Copies the layout's initial rows into the tables (junior: 6 rows, standard: 8).
void UPDTSelectLayout(int junior);

const char *SzUPDTGetDeviceByName(const char *szName);
int GetIdxByName(const char *szName, const unsigned char *pEntries, int count);
int UPDTInitPatchInfo(const unsigned char *pEntries, int count);
int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count);
int UPDTHasNegativeBalance(const PATCHINFO *pRows, int count);
int UPDTIsFixedPartition(const char *szName);
int RecoverFISDirTable_R55XPlus_V284(void);

// Blocks of gEraseBlockSize needed by a data length (rounded up).
uint64_t UPDTBlocksNeeded(uint64_t length);
// Fills a row from its directory entry and its patch file, logs it, and
// returns the blocks its data needs (shared with the whole-flash plan), or -1
// for an image the plan must refuse: not a regular file of the package, or
// larger than a partition can ever be.
int UPDTFillPatchRow(PATCHINFO *pRow, const unsigned char *pEntry, int wholeFlash);

// Whether the plan, once adjusted as the write will adjust it, keeps every
// fixed partition where it is, keeps every partition on the flash the
// directory describes, gives every image room in its partition and lets no
// two partitions overlap. Returns 0, or -1 (logged) when the plan must be
// refused before anything is written. A plan the adjustment cannot balance
// passes: the write reports it.
int UPDTCheckPatchPlan(const PATCHINFO *pRows, int count, const unsigned char *pEntries, int entryCount);
