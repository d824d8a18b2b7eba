// The configuration migration: the gate flags decided from the old build,
// and the ordered table of its steps around the flash write.
#pragma once

#include <cstddef>

#include "run_state.h"

// The gate rules: the flags the old build B sets. bondOnlyActive is what the
// interface check found (bond0 the one active interface, without an MTU key
// of its own); it is asked only for builds that may copy the bond MTU.
UPDTMigrationFlags UPDTGateFlags(int oldBuild, bool bondOnlyActive);
// Sets the run's flags from the old build, asking the interfaces when needed.
void SetConfigUpdateFlags(UPDTRun &run, int oldBuild);

// The bond MTU copy applies only when "bond0" is the one active interface
// (up, not a bonding slave) and has no MTU setting of its own yet.
int BondIsOnlyActiveInterfaceWithoutMTU(void);

// Where a step runs: before the flash is written, after it (run by the
// driver), or as a section of UPDTUpdateConfig.
enum class UPDTPhase { kPreFlash, kPostFlash, kUpdateConfig };

// What a step's failure means for the update.
enum class UPDTFailurePolicy {
    kLogged,             // logged only; the migration goes on
    kEndsRun,            // ends the run with the step's result code, before the flash is touched
    kFailsUpdateConfig,  // makes UPDTUpdateConfig return -1 (result 17 and a rollback)
    kRollsBack,          // the configuration update itself: -1 is result 17 and a rollback
};

struct UPDTMigrationStep {
    UPDTPhase phase;
    const char *name;                 // the step's function, or what it does
    bool (*gate)(const UPDTRun &);    // whether it runs on this run; null: always
    int (*run)(UPDTRun &);            // 0, or negative on failure (logged by the step)
    UPDTFailurePolicy policy;
    int endCode;                      // the result code of kEndsRun
    // The paths it may create, change or remove (null-terminated; "*" in a
    // folder component: under every such folder), saved before the first
    // step so that a failed update can put them back. Null: none.
    const char *const *touches;
};

// Every step, in the order they run: the pre-flash steps, the post-flash
// steps (the first of which is UPDTUpdateConfig), then its sections.
const UPDTMigrationStep *UPDTMigrationSteps(size_t *count);

// Whether a step also runs where only the configuration update does (the
// whole-flash layout): the sections, the update itself, and the code-page
// conversion the account sections depend on.
bool UPDTRunsConfigOnly(const UPDTMigrationStep &step);

// Pre-flash phase: 0, or the result code that ends the run (20, 21).
int UPDTPreFlashMigration(UPDTRun &run);
// Post-flash phase: the configuration update, then, only when it succeeded,
// the photo folders and the databases; with configOnly (the whole-flash
// layout) only the steps UPDTRunsConfigOnly names. 0, or -1 when the
// configuration update failed (result 17).
int UPDTPostFlashMigration(UPDTRun &run, bool configOnly);
// The configuration update after a write: 0, or -1 when a step that counts failed.
int UPDTUpdateConfig(UPDTRun &run);
