// The one update sequence: migration before the flash, the partition
// directory, the plan, the backup, the write, the migration after it, and the
// end of the run, through whichever flash layout the device has.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "config_snapshot.h"
#include "durable.h"
#include "flash_stages.h"
#include "migration.h"
#include "run_record.h"
#include "run_state.h"
#include "updater.h"

namespace {

void DumpDirectory(const UPDTRun &run)
{
    UPDT_LOG_TEXT("number of partitions = [%d]", run.fisCount);
    for (int i = 0; i < run.fisCount; ++i) {
        const unsigned char *e = run.fisEntries.get() + i * FIS_ENTRY_SIZE;
        UPDT_LOG_TEXT("[%s]  0x%08lX  0x%08lX  0x%08lX\n", UPDTEntryName(e).c_str(),
                      static_cast<unsigned long>(FISGetU32(e, FIS_OFF_FLASH)),
                      static_cast<unsigned long>(FISGetU32(e, FIS_OFF_LENGTH)),
                      static_cast<unsigned long>(FISGetU32(e, FIS_OFF_DATA_LENGTH)));
    }
}

// After an interrupted run (power cut) the flash may hold a half-applied
// plan; the backup it left and the directory that backup was taken from are
// the only whole copy of the old partitions, so the plan, the writes and any
// rollback start from those again, once the backup is proved to be that
// run's and this flash's (the package could bring one of its own).
bool ResumeInterruptedRun(UPDTRun &run, const UPDTFlashLayout &layout, const char *func)
{
    if (run.gblGroupUpdate) return false;
    std::unique_ptr<unsigned char[]> saved;
    int savedCount = 0;
    if (UPDTLoadInterruptedBackup(run, run.fisEntries.get(), run.fisCount, saved, savedCount) != 1 ||
        !layout.FitsSavedDirectory(savedCount)) {
        return false;
    }
    UPDT_LOG_AS(func, "an interrupted update left a complete backup: planning from the %s it recorded",
                layout.DirectoryWord());
    run.fisEntries = std::move(saved);
    run.fisCount = savedCount;
    return true;
}

void MoveArchive(const UPDTRun &run, const char *func)
{
    const std::string tgz = UPDTWorkPath(run, "hda1.tgz");
    if (access(tgz.c_str(), F_OK) != 0) return;
    const std::string target = std::string(run.gszVolume) + "/VemoUpgrade.tar.gz";
    const char *const argv[] = {"/bin/mv", "-f", tgz.c_str(), target.c_str(), nullptr};
    const std::string shown = "/bin/mv -f " + tgz + " " + target;
    if (UPDTExecuteArgvAs(func, __LINE__, shown.c_str(), argv) != 0) {
        UPDT_LOG_AS(func, "mv %s to %s/%s fail.", tgz.c_str(), run.gszVolume, "VemoUpgrade.tar.gz");
    }
}

// The marker tells the next boot that the system went down cleanly: it must
// be on the disk, name and all, before the run reports success.
void WriteCleanShutdownMarker(const UPDTRun &run)
{
    const char *root = "/";
    const char *marker = "/.NormalShutdown";
    if (run.gblRamdisk) {
        UPDTExecute(conf_support_raid() ? "mount /dev/md0 /tmpRoot" : "mount /dev/hda1 /tmpRoot");
        UPDTExecute("touch /tmpRoot/.NormalShutdown");
        root = "/tmpRoot";
        marker = "/tmpRoot/.NormalShutdown";
    } else {
        UPDTExecute("touch /.NormalShutdown");
    }
    if (!UPDTSyncFile(marker) || !UPDTSyncDirectory(root)) UPDT_LOG("fail to sync [%s], errno = %d", marker, errno);
}

void RemoveBackup(const UPDTRun &run, const char *func)
{
    const std::string target = UPDTWorkPath(run, UPDT_BACKUP_DIR);
    const std::string shown = "/bin/rm -rf " + target;
    UPDT_LOG_TEXT("szCmd=[%s]", shown.c_str());
    const char *const argv[] = {"/bin/rm", "-rf", target.c_str(), nullptr};
    UPDTExecuteArgvAs(func, __LINE__, shown.c_str(), argv);
}

// Before the first migration step: the configuration as the update finds
// it, saved. When an earlier run of this same update was cut off after
// saving it, the steps it carried out are undone first: the saved set is the
// configuration before any of them, and this run converts it again.
int SaveConfiguration(UPDTRun &run, bool configOnly, const char *func)
{
    if (UPDTSavedConfigPending(run, run.versionChange)) {
        UPDT_LOG_AS(func, "an interrupted update left the configuration it found: putting it back");
        if (!UPDTRestoreConfig(run)) return UPDT_ERR_BACKUP;
        return UPDT_OK;
    }
    if (!UPDTSaveConfig(run, UPDTPlannedConfigPaths(run, configOnly), run.versionChange)) {
        UPDT_LOG_AS(func, "fail to save the configuration");
        UPDTRemoveSavedConfig(run);
        return UPDT_ERR_BACKUP;
    }
    return UPDT_OK;
}

// A failed update leaves the configuration as it found it, and the
// network running as those files say: a bond whose mode the migration
// changed runs its old mode again.
void RestoreConfiguration(const UPDTRun &run, const char *func)
{
    if (!UPDTRestoreConfig(run)) UPDT_LOG_AS(func, "fail to put back the configuration");
    if (!run.gblNetworkRestarted) return;
    for (const char *action : {"stop", "start"}) {
        const std::string shown = std::string("/etc/rc.network ") + action;
        const char *const argv[] = {"/etc/rc.network", action, nullptr};
        UPDTExecuteArgvAs(func, __LINE__, shown.c_str(), argv);
    }
}

void RollBack(UPDTRun &run, UPDTFlashLayout &layout, const char *func)
{
    if (run.gblGroupUpdate) return;
    if (layout.RollBack(run) != 0) UPDT_LOG_FN_AS(func, "UPDTRollBack() fail");
    UPDT_LOG_AS(func, "Turn on the reinstall library flag...!!");
}

// The flash from the directory to the verified write. UPDT_OK, or the
// result code; a failed write is left to the caller to roll back.
int FlashStage(UPDTRun &run, UPDTFlashLayout &layout, const char *func)
{
    UPDTSetStage(run, 'P', 0);
    const int read = layout.ReadDirectory(run, func);
    if (read != UPDT_OK) return read;
    DumpDirectory(run);
    const bool resuming = ResumeInterruptedRun(run, layout, func);
    UPDTSetProgress('P', 10);
    if (layout.Plan(run) != 0) {
        UPDT_LOG_AS(func, "fail to initialize patch info ");
        return UPDT_ERR_PATCH_PLAN;
    }
    UPDTSetProgress('P', 20);
    if (!run.gblGroupUpdate && !resuming &&
        UPDTBackupOldPartition(run, run.fisEntries.get(), run.fisCount) != 0) {
        UPDT_LOG_AS(func, "fail to backup old patch info ");
        return UPDT_ERR_BACKUP;
    }
    UPDTSetProgress('P', 60);
    if (layout.Write(run) != 0) {
        UPDT_LOG_AS(func, "fail to patch new binaries!!");
        return UPDT_ERR_WRITE;
    }
    return UPDT_OK;
}

}  // namespace

UPDTMigrationPhases UPDTPhasesOf(const UPDTRun &run, const UPDTFlashLayout &layout)
{
    UPDTMigrationPhases phases;
    if (run.gblGroupUpdate) return phases;
    phases.preFlash = phases.postFlash = layout.RunsFlashMigration();
    phases.configUpdate = true;
    return phases;
}

void UPDTSetStage(UPDTRun &run, char stage, int value)
{
    run.gcStage = stage;
    UPDTSetProgress(stage, value);
}

int UPDTUpdateSequence(UPDTRun &run, UPDTFlashLayout &layout, const char *func)
{
    // Whether this layout runs the flash phases of the migration and ends
    // the standard way (see UPDTFlashLayout).
    const bool standard = layout.RunsFlashMigration();
    UPDTRecordLayout(run, layout.RecordName());
    const UPDTMigrationPhases phases = UPDTPhasesOf(run, layout);
    const bool migrates = phases.preFlash || phases.configUpdate;
    if (migrates) {
        const int saved = SaveConfiguration(run, !phases.preFlash, func);
        if (saved != UPDT_OK) return saved;
    }
    if (phases.preFlash) {
        const int pre = UPDTPreFlashMigration(run);
        if (pre != 0) {
            RestoreConfiguration(run, func);
            UPDTRemoveSavedConfig(run);
            return pre;
        }
    }

    int result = FlashStage(run, layout, func);
    const bool flashed = result == UPDT_OK;
    if (flashed) {
        UPDT_LOG_AS(func, "Turn on the reinstall library flag...!!");
        UPDTSetProgress('P', 100);
        UPDTSetStage(run, 'C', 0);
        if (phases.configUpdate && UPDTPostFlashMigration(run, !phases.postFlash) == -1) result = UPDT_ERR_CONFIG;
    } else if (result != UPDT_ERR_WRITE) {
        // Nothing was written; the conversions before the flash are undone.
        if (migrates) {
            RestoreConfiguration(run, func);
            UPDTRemoveSavedConfig(run);
        }
        return result;
    }

    if (result == UPDT_OK) {
        UPDTSetProgress('C', 100);
        if (standard) {
            MoveArchive(run, func);
            WriteCleanShutdownMarker(run);
        }
        UPDTSetStage(run, 'R', 0);
        UPDT_LOG_TEXT("%s", "Congratulation!! The update has been completed!!");
        UPDTLogWrite("Congratulation!! The update has been completed!!");
        if (!standard) MoveArchive(run, func);
    } else {
        RollBack(run, layout, func);
        if (migrates) RestoreConfiguration(run, func);
        if (!standard) MoveArchive(run, func);
    }
    RemoveBackup(run, func);
    if (migrates) UPDTRemoveSavedConfig(run);
    return result;
}
