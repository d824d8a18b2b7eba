// The configuration as the update found it. The migration converts files
// before the flash is written and after it; when the update then fails and
// the flash is rolled back, the old firmware must boot with its own
// configuration, not with files already in the new layout. So, before the
// first step, every file the planned steps may change is saved beside the
// partition backup, durably, and a failed update puts each back.
#pragma once

#include <string>
#include <vector>

struct UPDTRun;

// The folder of the saved configuration in the working directory.
#define UPDT_CONFIG_BACKUP_DIR "c@nfig"

// The paths the steps this run will carry out may change (configOnly: only
// the configuration update runs, as on the whole-flash layout). A path with
// "*" in a folder component stands for that path under every matching
// folder that exists.
std::vector<std::string> UPDTPlannedConfigPaths(const UPDTRun &run, bool configOnly);

// Saves the files at paths (their bytes, mode and owner; a symbolic link as
// its target; a path with nothing there as absent) and, last, the list that
// makes the saved set whole. tag names the run (the versions it goes from
// and to). False when anything could not be saved: no step may run then.
bool UPDTSaveConfig(const UPDTRun &run, const std::vector<std::string> &paths, const std::string &tag);

// Whether a whole saved set with this tag is in the working directory: an
// earlier run of the same update was cut off after saving it.
bool UPDTSavedConfigPending(const UPDTRun &run, const std::string &tag);

// Puts every saved path back as it was (a path that was absent is removed).
// Every path is tried; false when one could not be put back (logged).
bool UPDTRestoreConfig(const UPDTRun &run);

// Removes the saved set (the list first, so that a cut-off removal never
// leaves a set that looks whole).
void UPDTRemoveSavedConfig(const UPDTRun &run);
