// The record an update keeps beside its backup ("b@ckup/.run") so that the
// run after a power cut can prove the backup is the one an updater took from
// this very flash before it changed anything, and knows which partitions the
// interrupted run had begun to change.
#pragma once

#include <memory>
#include <string>

#include "patch_plan.h"

struct UPDTRun;

// The flash layout of the run ("standard", "junior", "msys"): a backup is
// only ever resumed on the layout it was taken from.
void UPDTRecordLayout(UPDTRun &run, const char *layout);
// Starts the record of a fresh backup (in memory only: the file is written
// with the first plan, before the first erase).
void UPDTRecordNewBackup(UPDTRun &run);
// Records the plan the write is about to carry out, durably. Returns false
// when the record cannot be written: nothing may be erased then.
bool UPDTRecordPlan(UPDTRun &run, const PATCHINFO *pRows, int count);
// Records, durably, that row r (or, on the whole-flash layout, the whole
// table) is about to change. Returns false when it cannot be written.
bool UPDTRecordRowWrite(UPDTRun &run, int row);
bool UPDTRecordFormat(UPDTRun &run);
// Records, durably, that a rollback is about to rewrite the planned rows (or
// every row with allRows): a power cut during it leaves them changed too.
bool UPDTRecordRollBack(UPDTRun &run, bool allRows);

// Looks for the backup an interrupted run left in the working directory and
// checks it against the flash as it is now (the current directory
// `pCurrent`): 1 with the directory the backup was taken from when it is
// proved to be this flash's, else 0 (and the caller takes a new backup). The
// proof: the backup is whole, its record was written by an updater before
// its first erase, its plans keep the layout sound, every partition the
// interrupted run had not begun to change has the same directory entry as
// then (and a changed one has the old or a planned entry), and every such
// partition's bytes still equal its copy.
int UPDTLoadInterruptedBackup(UPDTRun &run, const unsigned char *pCurrent, int currentCount,
                              std::unique_ptr<unsigned char[]> &entries, int &count);
