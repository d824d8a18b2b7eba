// The configuration migration's steps, in the order they run, each with its
// gate and what its failure means. The steps themselves live in the modules
// of their kind (accounts, services, backup and package data).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "migration.h"
#include "migration_accounts.h"
#include "migration_backup.h"
#include "migration_services.h"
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

// What each step may change: saved before the first step, put back when the
// update fails (config_snapshot.h).
#define PATHS(name, ...) const char *const name[] = {__VA_ARGS__, nullptr}
constexpr const char kVemoinfo[] = "/etc/vemoinfo.conf";
// An account change rewrites the account files and what follows them.
#define ACCOUNT_FILES                                                                                          \
    "/etc/passwd", "/etc/shadow", "/etc/group", "/etc/vemouser.conf", "/usr/vemo/etc/private/smbpasswd",        \
        "/etc/group_desc", "/usr/vemo/etc/smb.conf", "/usr/vemo/etc/ftpchroot.conf", "/usr/vemo/etc/afpd.conf", \
        "/etc/rsyncd.conf", "/etc/rsyncd.secrets"
PATHS(kFtpPorts, kVemoinfo);
PATHS(kRsyncdConf, "/etc/rsyncd.conf", "/etc/rsyncd.secrets");
PATHS(kRsyncdSecrets, "/etc/rsyncd.secrets", "/etc/rsyncd.secrets.tmp");
PATHS(kGroupFile, "/etc/group");
PATHS(kUsbBackup, "/etc/vemolocalbkp.conf", kVemoinfo, "/etc/crontab");
PATHS(kNetBackup, "/etc/vemonetbkp.conf", "/var/services/NetBackup/*/configbackup.dss",
      "/var/services/NetBackup/*/@app/configbackup.dss");
PATHS(kCodePages, kVemoinfo);
PATHS(kRcAtalk, "/usr/vemo/etc/rc.atalk");
PATHS(kPapdConf, "/usr/vemo/etc/papd.conf");
PATHS(kAccounts, ACCOUNT_FILES);
PATHS(kProfile, "/etc/profile");
PATHS(kJumboScript, "/usr/vemo/etc/rc.d/S78JumboFrame.sh");
PATHS(kManutil, "/usr/vemo/etc/manutil.conf");
PATHS(kLegacy, "/etc/rc", "/etc/fstab");
PATHS(kPhpIni, "/usr/vemo/etc/php.ini");
PATHS(kCrontab, "/etc/crontab");
PATHS(kSettings, kVemoinfo);
PATHS(kPasswd, "/etc/passwd");
PATHS(kVemoUserConf, "/etc/vemouser.conf");
PATHS(kMailAccounts, "/etc/group", "/etc/passwd", "/etc/shadow");
PATHS(kSmbConf, "/usr/vemo/etc/smb.conf");
PATHS(kBond, "/etc/sysconfig/network-scripts/ifcfg-bond0", "/etc/sysconfig/network-scripts/ifcfg-eth0",
      "/etc/sysconfig/network-scripts/ifcfg-eth1", "/etc/sysconfig/network-scripts/ifcfg-bond0.saved",
      "/etc/sysconfig/network-scripts/ifcfg-eth0.saved", "/etc/sysconfig/network-scripts/ifcfg-eth1.saved",
      kVemoinfo);
// A blocked address is also an event of the system's log, whose settings
// file the first event makes.
PATHS(kAutoBlock, kVemoinfo, "/etc/vemoIPs.deny", "/etc/hosts.deny", "/etc/vemolog.conf");
PATHS(kSqueezeCenter, "/var/packages/SqueezeCenter/target/MySQL/errmsg.sys",
      "/var/packages/SqueezeCenter/target/MySQL/errmsg.txt");
#undef PATHS
#undef ACCOUNT_FILES

using P = UPDTPhase;
using F = UPDTFailurePolicy;
using M = UPDTMigrationFlags;

const UPDTMigrationStep kSteps[] = {
    // Before the flash is written, in this order; a skipped step does not stop the ones after it.
    {P::kPreFlash, "RecoverFISDirTable_R55XPlus_V284", &Gate<&UPDTRun::gblRecoverFISDir>, &RecoverFISDirectory,
     F::kEndsRun, UPDT_ERR_WRITE, nullptr},
    {P::kPreFlash, "UpdateFTPPassivePortRange", &Gate<&M::gblUpdateFTPPassivePortRange>, &UpdateFTPPassivePortRange, F::kEndsRun,
     UPDT_ERR_FTP_PORTS, kFtpPorts},
    {P::kPreFlash, "UpdateRsyncdConf", &Gate<&M::gblUpdateRsyncdConf>, &UpdateRsyncdConf, F::kLogged, 0, kRsyncdConf},
    {P::kPreFlash, "CheckAndUpdateRsyncdSecrets", &Gate<&M::gblCheckRsyncdSecrets>, &CheckAndUpdateRsyncdSecrets, F::kLogged, 0, kRsyncdSecrets},
    {P::kPreFlash, "CheckAndUpdateSmmspGroup", &Gate<&M::gblCheckSmmspGroup>, &CheckAndUpdateSmmspGroup, F::kLogged, 0, kGroupFile},
    {P::kPreFlash, "convert the USB backup settings", &Gate<&M::gblConvertUsbBackup>, &UPDTConvertUsbBackup, F::kLogged, 0, kUsbBackup},
    {P::kPreFlash, "convert the network backup sets, MoveNetBackupConfigFiles", &Gate<&M::gblConvertNetBackup>,
     &UPDTConvertNetBackup, F::kLogged, 0, kNetBackup},
    {P::kPreFlash, "convert the code-page keys", &Gate<&M::gblConvertCodePages>, &UPDTConvertCodePages, F::kLogged, 0, kCodePages},

    // After the write, in the migration stage. The configuration update
    // comes first: the photo folders' modes and the databases cannot be
    // saved and put back, so they are changed only once nothing can roll
    // the update back any more. Those two steps report no failure.
    {P::kPostFlash, "UPDTUpdateConfig", nullptr, &UpdateConfigStep, F::kRollsBack, UPDT_ERR_CONFIG, nullptr},
    {P::kPostFlash, "open the photo \"@eaDir\" directories", &Gate<&M::gblOpenPhotoEaDir>, &UPDTOpenPhotoEaDir, F::kLogged,
     0, nullptr},
    {P::kPostFlash, "start the database server, UpdatePackageDatabases", &DatabaseGate, &UPDTDatabaseStep, F::kLogged, 0, nullptr},

    // The sections of UPDTUpdateConfig, in this order.
    {P::kUpdateConfig, "remove /usr/vemo/etc/rc.atalk", &Gate<&M::gblRemoveRcAtalk>, &RemoveRcAtalk,
     F::kFailsUpdateConfig, 0, kRcAtalk},
    {P::kUpdateConfig, "remove /usr/vemo/etc/papd.conf", &Gate<&M::gblRemovePapdConf>, &RemovePapdConf,
     F::kFailsUpdateConfig, 0, kPapdConf},
    {P::kUpdateConfig, "add the FTP system accounts", &Gate<&M::gblAddFtpAccounts>, &UPDTAddFtpAccounts,
     F::kFailsUpdateConfig, 0, kAccounts},
    {P::kUpdateConfig, "remove /etc/profile", &Gate<&M::gblRemoveProfile>, &RemoveProfile, F::kFailsUpdateConfig, 0, kProfile},
    {P::kUpdateConfig, "remove /usr/vemo/etc/rc.d/S78JumboFrame.sh", &Gate<&M::gblRemoveJumboFrameScript>,
     &RemoveJumboFrameScript, F::kFailsUpdateConfig, 0, kJumboScript},
    {P::kUpdateConfig, "remove /usr/vemo/etc/manutil.conf", nullptr, &RemoveManutilConf, F::kFailsUpdateConfig, 0, kManutil},
    {P::kUpdateConfig, "legacy-layout clean-up", &Gate<&UPDTRun::gblLegacyLayout>, &UPDTLegacyLayoutCleanUp,
     F::kFailsUpdateConfig, 0, kLegacy},
    {P::kUpdateConfig, "remove /usr/vemo/etc/php.ini", nullptr, &RemovePhpIni, F::kLogged, 0, kPhpIni},
    {P::kUpdateConfig, "remove the vacuumdb lines from /etc/crontab", nullptr, &UPDTRemoveVacuumdbLines, F::kLogged, 0, kCrontab},
    {P::kUpdateConfig, "remove the old log clean-up line from /etc/crontab", nullptr, &UPDTRemoveOldLogCleanUpLine, F::kLogged, 0, kCrontab},
    {P::kUpdateConfig, "renumber the jumbo-frame MTU value", &Gate<&M::gblRenumberJumboMTU>, &UPDTRenumberJumboMTU,
     F::kLogged, 0, kSettings},
    {P::kUpdateConfig, "move MTUValue to eth0_mtu", &Gate<&M::gblMoveMTUValue>, &UPDTMoveMTUValue, F::kLogged, 0, kSettings},
    {P::kUpdateConfig, "rewrite the home directories in /etc/passwd", &Gate<&M::gblRewriteHomes>, &UPDTRewritePasswdHomes,
     F::kLogged, 0, kPasswd},
    {P::kUpdateConfig, "create /etc/vemouser.conf", &Gate<&M::gblCreateVemoUserConf>, &UPDTCreateVemoUserConf, F::kLogged, 0, kVemoUserConf},
    {P::kUpdateConfig, "add the mail-service accounts", &Gate<&M::gblAddMailAccounts>, &UPDTAddMailAccounts, F::kLogged, 0, kMailAccounts},
    {P::kUpdateConfig, "copy eth0_mtu to bond0_mtu", &Gate<&M::gblCopyBondMTU>, &UPDTCopyBondMTU, F::kLogged, 0, kSettings},
    {P::kUpdateConfig, "convert the SMB \"ftp write only\" flag", &Gate<&M::gblConvertFtpWriteOnly>, &UPDTConvertFtpWriteOnly,
     F::kLogged, 0, kSmbConf},
    {P::kUpdateConfig, "replace adaptive load balancing on bond0", &Gate<&M::gblReplaceAlbBond>, &UPDTReplaceAlbBond,
     F::kLogged, 0, kBond},
    {P::kUpdateConfig, "AutoBlockConvertFTPBlockIP", &Gate<&M::gblConvertFTPBlockIP>, &AutoBlockConvertFTPBlockIP, F::kLogged, 0, kAutoBlock},
    {P::kUpdateConfig, "relink the SqueezeCenter error-message files", &Gate<&M::gblRelinkSqueezeCenter>,
     &UPDTRelinkSqueezeCenter, F::kLogged, 0, kSqueezeCenter},
    {P::kUpdateConfig, "remove key eventtest", &Gate<&M::gblRemoveEventTest>, &UPDTRemoveEventTest, F::kLogged, 0, kSettings},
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

bool UPDTRunsConfigOnly(const UPDTMigrationStep &step)
{
    // The account steps of the configuration update hash passwords in the
    // code page the settings name: an old build's numeric value would fail
    // them, so on a box that runs only the configuration update the code
    // pages are converted first as well.
    return step.phase == P::kUpdateConfig || step.policy == F::kRollsBack || step.run == &UPDTConvertCodePages;
}

int UPDTPostFlashMigration(UPDTRun &run, bool configOnly)
{
    int result = 0;
    for (const UPDTMigrationStep &step : kSteps) {
        if (!Runs(step, run)) continue;
        if (configOnly) {
            // The sections are UPDTUpdateConfig's own.
            if (!UPDTRunsConfigOnly(step) || step.phase == P::kUpdateConfig) continue;
        } else if (step.phase != P::kPostFlash) {
            continue;
        }
        if (step.run(run) < 0 && step.policy == F::kRollsBack) {
            // The update is rolled back: nothing after it may run.
            result = -1;
            break;
        }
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
