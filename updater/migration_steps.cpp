// The configuration migration's steps, in the order they run, each with its
// gate and what its failure means. Steps whose modules are not part of the
// updater yet are named entries that do nothing and succeed: the modules
// take their places in the table without reordering anything.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "migration.h"
#include "updater.h"

namespace {

// The sections' lines carry the name of the configuration update.
constexpr const char *kConfig = "UPDTUpdateConfig";

template <auto Flag>
bool Gate(const UPDTRun &run)
{
    return run.*Flag != 0;
}

bool DatabaseGate(const UPDTRun &run)
{
    return run.PhotoDbUpdateBits != 0 || run.gblDropMediaServerDb || run.gblDumpPackageDbs;
}

// A step of a module the updater does not carry yet.
int NotYetCarried(UPDTRun &)
{
    return 0;
}

// Removes a file the new firmware no longer uses; a missing file is fine.
// Returns the errno of a failure, 0 otherwise.
int RemoveObsolete(const char *path)
{
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    return errno;
}

int RemoveUpdated(const char *path)
{
    const int err = RemoveObsolete(path);
    if (err == 0) return 0;
    UPDT_LOG_SRC_AS(kConfig, "Failed to update [%s], errno=(%d)[%s]", path, err, strerror(err));
    return -1;
}

int RemoveRcAtalk(UPDTRun &)
{
    return RemoveUpdated("/usr/vemo/etc/rc.atalk");
}

int RemovePapdConf(UPDTRun &)
{
    return RemoveUpdated("/usr/vemo/etc/papd.conf");
}

// The other removals name what they remove in their own words (the jumbo-frame
// script's line names its folder).
int RemoveNamed(const char *path, const char *shown)
{
    const int err = RemoveObsolete(path);
    if (err == 0) return 0;
    UPDT_LOG_SRC_AS(kConfig, "Failed to remove %s, errno=(%d)[%s]", shown, err, strerror(err));
    return -1;
}

int RemoveProfile(UPDTRun &)
{
    return RemoveNamed("/etc/profile", "/etc/profile");
}

int RemoveJumboFrameScript(UPDTRun &)
{
    return RemoveNamed("/usr/vemo/etc/rc.d/S78JumboFrame.sh", "/usr/vemo/etc/rc.d");
}

int RemoveManutilConf(UPDTRun &)
{
    return RemoveUpdated("/usr/vemo/etc/manutil.conf");
}

int RemovePhpIni(UPDTRun &)
{
    return RemoveNamed("/usr/vemo/etc/php.ini", "/usr/vemo/etc/php.ini");
}

int RecoverFISDirectory(UPDTRun &run)
{
    return RecoverFISDirTable_R55XPlus_V284(run);
}

int UpdateConfigStep(UPDTRun &run)
{
    return UPDTUpdateConfig(run);
}

using P = UPDTPhase;
using F = UPDTFailurePolicy;
using M = UPDTMigrationFlags;

const UPDTMigrationStep kSteps[] = {
    // Before the flash is written, in this order; a skipped step does not stop the ones after it.
    {P::kPreFlash, "RecoverFISDirTable_R55XPlus_V284", &Gate<&UPDTRun::gblRecoverFISDir>, &RecoverFISDirectory,
     F::kEndsRun, UPDT_ERR_WRITE},
    {P::kPreFlash, "UpdateFTPPassivePortRange", &Gate<&M::gblUpdateFTPPassivePortRange>, &NotYetCarried, F::kEndsRun,
     UPDT_ERR_FTP_PORTS},
    {P::kPreFlash, "UpdateRsyncdConf", &Gate<&M::gblUpdateRsyncdConf>, &NotYetCarried, F::kLogged, 0},
    {P::kPreFlash, "CheckAndUpdateRsyncdSecrets", &Gate<&M::gblCheckRsyncdSecrets>, &NotYetCarried, F::kLogged, 0},
    {P::kPreFlash, "CheckAndUpdateSmmspGroup", &Gate<&M::gblCheckSmmspGroup>, &NotYetCarried, F::kLogged, 0},
    {P::kPreFlash, "convert the USB backup settings", &Gate<&M::gblConvertUsbBackup>, &NotYetCarried, F::kLogged, 0},
    {P::kPreFlash, "convert the network backup sets, MoveNetBackupConfigFiles", &Gate<&M::gblConvertNetBackup>,
     &NotYetCarried, F::kLogged, 0},
    {P::kPreFlash, "convert the code-page keys", &Gate<&M::gblConvertCodePages>, &NotYetCarried, F::kLogged, 0},

    // After the write, in the migration stage; the photo and database steps report no failure.
    {P::kPostFlash, "open the photo \"@eaDir\" directories", &Gate<&M::gblOpenPhotoEaDir>, &NotYetCarried, F::kLogged,
     0},
    {P::kPostFlash, "start the database server, UpdatePackageDatabases", &DatabaseGate, &NotYetCarried, F::kLogged, 0},
    {P::kPostFlash, "UPDTUpdateConfig", nullptr, &UpdateConfigStep, F::kRollsBack, UPDT_ERR_CONFIG},

    // The sections of UPDTUpdateConfig, in this order.
    {P::kUpdateConfig, "remove /usr/vemo/etc/rc.atalk", &Gate<&M::gblRemoveRcAtalk>, &RemoveRcAtalk,
     F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "remove /usr/vemo/etc/papd.conf", &Gate<&M::gblRemovePapdConf>, &RemovePapdConf,
     F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "add the FTP system accounts", &Gate<&M::gblAddFtpAccounts>, &NotYetCarried,
     F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "remove /etc/profile", &Gate<&M::gblRemoveProfile>, &RemoveProfile, F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "remove /usr/vemo/etc/rc.d/S78JumboFrame.sh", &Gate<&M::gblRemoveJumboFrameScript>,
     &RemoveJumboFrameScript, F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "remove /usr/vemo/etc/manutil.conf", nullptr, &RemoveManutilConf, F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "legacy-layout clean-up", &Gate<&UPDTRun::gblLegacyLayout>, &NotYetCarried,
     F::kFailsUpdateConfig, 0},
    {P::kUpdateConfig, "remove /usr/vemo/etc/php.ini", nullptr, &RemovePhpIni, F::kLogged, 0},
    {P::kUpdateConfig, "remove the vacuumdb lines from /etc/crontab", nullptr, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "remove the old log clean-up line from /etc/crontab", nullptr, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "renumber the jumbo-frame MTU value", &Gate<&M::gblRenumberJumboMTU>, &NotYetCarried,
     F::kLogged, 0},
    {P::kUpdateConfig, "move MTUValue to eth0_mtu", &Gate<&M::gblMoveMTUValue>, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "rewrite the home directories in /etc/passwd", &Gate<&M::gblRewriteHomes>, &NotYetCarried,
     F::kLogged, 0},
    {P::kUpdateConfig, "create /etc/vemouser.conf", &Gate<&M::gblCreateVemoUserConf>, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "add the mail-service accounts", &Gate<&M::gblAddMailAccounts>, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "copy eth0_mtu to bond0_mtu", &Gate<&M::gblCopyBondMTU>, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "convert the SMB \"ftp write only\" flag", &Gate<&M::gblConvertFtpWriteOnly>, &NotYetCarried,
     F::kLogged, 0},
    {P::kUpdateConfig, "replace adaptive load balancing on bond0", &Gate<&M::gblReplaceAlbBond>, &NotYetCarried,
     F::kLogged, 0},
    {P::kUpdateConfig, "AutoBlockConvertFTPBlockIP", &Gate<&M::gblConvertFTPBlockIP>, &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "relink the SqueezeCenter error-message files", &Gate<&M::gblRelinkSqueezeCenter>,
     &NotYetCarried, F::kLogged, 0},
    {P::kUpdateConfig, "remove key eventtest", &Gate<&M::gblRemoveEventTest>, &NotYetCarried, F::kLogged, 0},
};

bool Runs(const UPDTMigrationStep &step, const UPDTRun &run)
{
    return step.gate == nullptr || step.gate(run);
}

}  // namespace

const UPDTMigrationStep *UPDTMigrationSteps(size_t *count)
{
    if (count != nullptr) *count = std::size(kSteps);
    return kSteps;
}

int UPDTPreFlashMigration(UPDTRun &run)
{
    for (const UPDTMigrationStep &step : kSteps) {
        if (step.phase != P::kPreFlash || !Runs(step, run)) continue;
        if (step.run(run) < 0 && step.policy == F::kEndsRun) return step.endCode;
    }
    return 0;
}

int UPDTPostFlashMigration(UPDTRun &run, bool configOnly)
{
    int result = 0;
    for (const UPDTMigrationStep &step : kSteps) {
        if (step.phase != P::kPostFlash || !Runs(step, run)) continue;
        if (configOnly && step.policy != F::kRollsBack) continue;
        if (step.run(run) < 0 && step.policy == F::kRollsBack) result = -1;
    }
    return result;
}

int UPDTUpdateConfig(UPDTRun &run)
{
    bool ok = true;
    for (const UPDTMigrationStep &step : kSteps) {
        if (step.phase != P::kUpdateConfig || !Runs(step, run)) continue;
        if (step.run(run) < 0 && step.policy == F::kFailsUpdateConfig) ok = false;
    }
    return ok ? 0 : -1;
}
