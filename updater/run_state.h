// The state of one run of the updater: what the command line, the analysis
// and the stages decide and hand on to each other. One object lives for the
// whole run and is passed to every stage; the items keep the names the
// appliance's engineers know them by.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "patch_plan.h"

// Which configuration migration steps apply: each flag enables one step,
// decided from the build of the firmware being replaced.
struct UPDTMigrationFlags {
    int gblRemoveRcAtalk = 0;
    int gblRemovePapdConf = 0;
    int gblAddFtpAccounts = 0;
    int gblRemoveProfile = 0;
    int gblRemoveJumboFrameScript = 0;
    int gblRenumberJumboMTU = 0;
    int gblUpdateFTPPassivePortRange = 0;
    int PhotoDbUpdateBits = 0;  // bit 0, bit 1: the two photo-database schema updates
    int gblDropMediaServerDb = 0;
    int gblUpdateRsyncdConf = 0;
    int gblMoveMTUValue = 0;
    int gblCheckRsyncdSecrets = 0;
    int gblCheckSmmspGroup = 0;
    int gblConvertUsbBackup = 0;
    int gblOpenPhotoEaDir = 0;
    int gblRewriteHomes = 0;
    int gblCreateVemoUserConf = 0;
    int gblAddMailAccounts = 0;
    int gblConvertNetBackup = 0;
    int gblConvertCodePages = 0;
    int gblCopyBondMTU = 0;
    int gblConvertFtpWriteOnly = 0;
    int gblDumpPackageDbs = 0;
    int gblReplaceAlbBond = 0;
    int gblConvertFTPBlockIP = 0;
    int gblRelinkSqueezeCenter = 0;
    int gblRemoveEventTest = 0;

    bool operator==(const UPDTMigrationFlags &) const = default;
};

// The record of the run kept beside its backup (see run_record.h).
struct UPDTRecordedPlan {
    std::vector<PATCHINFO> rows;
    std::vector<bool> written;
    bool formatted = false;
};
struct UPDTRunRecord {
    std::string layout = "standard";  // the flash layout of this run
    bool active = false;              // a backup was taken or proved: its record is kept
    std::vector<UPDTRecordedPlan> plans;
};

struct UPDTRun : UPDTMigrationFlags {
    // The name the driver's own log lines carry ("main").
    const char *driverName = "main";

    // --- command line and device ---
    char gszVolume[32] = "/volume1";    // data volume mount point ("-v")
    int gblGroupUpdate = 0;             // "-g": flash only
    int gblJunior = 0;                  // junior flash layout
    int gblRamdisk = 0;                 // running inside the boot ramdisk
    char gszDevMtdPartition[16] = {};   // device of the FIS directory partition
    int giPartitionCount = 0;           // rows of the layout tables
    char gszWorkDir[256] = {};          // absolute path of the unpacked package
    int gblDriverBuffer = 1;            // reserve the flash driver buffer for the run
    char gcStage = 'A';                 // progress stage 'A', 'P', 'C', 'R'
    int result = 0;                     // the result code so far
    char gszSavedMTU[16] = {};          // eth0_mtu before the jumbo-frame pause
    int gblMTULowered = 0;              // eth0 set to 1500 for the run
    int gblNetworkRestarted = 0;        // a migration step restarted networking with a new bond mode

    // --- set by the analysis ---
    int gblLegacyLayout = 0;   // very old firmware with the legacy layout
    int gblRecoverFISDir = 0;  // recover the FIS directory before patching
    // "Upgrade from version A to version B": names the update, so that a
    // configuration an interrupted run saved is only ever put back by a run
    // of the same update.
    std::string versionChange;

    // --- the flash ---
    // The flash directory copy the plan, the writes and a rollback start
    // from: as read from the flash, or as an interrupted run's backup saved it.
    std::unique_ptr<unsigned char[]> fisEntries;
    int fisCount = 0;
    // The patch table and the device table of the chosen layout, each
    // followed by an empty row.
    PATCHINFO gPatchInfo[UPDT_MAX_PARTITIONS + 1] = {};
    DEVICEINFO gDeviceInfo[UPDT_MAX_PARTITIONS + 1] = {};
    uint32_t gEraseBlockSize = 0;
    int repartitioned = 0;  // whole-flash layout: the write reformatted the flash
    // Progress of the write phase, in bytes (every byte is written once and read back once).
    uint64_t gBytesToProcess = 0;
    uint64_t gBytesProcessed = 0;
    UPDTRunRecord record;

    UPDTMigrationFlags &Flags() { return *this; }
    const UPDTMigrationFlags &Flags() const { return *this; }
};
