// updater: the appliance's firmware update program.
//
// Runs once, in the directory of the unpacked package: checks the package
// against the device, backs up and writes the flash partitions, migrates the
// configuration, and reports through the progress file, the message file,
// the update log, the system log and its exit status.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "flash.h"
#include "run_record.h"
#include "slib/exec.h"
#include "slib/file.h"
#include "slib/net.h"
#include "updater.h"

char gszVolume[32];
int gblGroupUpdate;
int gblJunior;
int gblRamdisk;
char gszDevMtdPartition[16];
int giPartitionCount;
char gszWorkDir[256];
int gblDriverBuffer = 1;
char gcStage = 'A';
char gszSavedMTU[16];
int gblMTULowered;
int gblLegacyLayout;
int gblRecoverFISDir;

const char *const gUpdtResultKeys[25] = {
    "upgrade_success",      "error_dirop",          "error_dirop",          "error_dirop",
    "error_bootmediaop",    "error_bootmediaop",    "error_read_ver",       "error_read_patch_ver",
    "error_read_mod",       "error_read_patch_mod", "error_version",        "error_model",
    "error_company",        "error_patch",          "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_memory",
    "error_reboot",
};

namespace {

constexpr const char kBackupDir[] = "b@ckup";

void SetStage(char stage, int value)
{
    gcStage = stage;
    UPDTSetProgress(stage, value);
}

// Jumbo frames stall the flash driver's buffer; eth0 runs at 1500 for the update.
void PauseJumboFrames()
{
    char support[8] = {};
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_DEFAULTS, "supportMTU", support, sizeof support, 0) <= 0 ||
        strcasecmp(support, "yes") != 0) {
        return;
    }
    if (SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, "eth0_mtu", gszSavedMTU, sizeof gszSavedMTU, 0) <= 0 ||
        std::strcmp(gszSavedMTU, "1500") == 0) {
        return;
    }
    if (VEMONetSetMTUValue("1500", "eth0") >= 0) gblMTULowered = 1;
}

// Reserves the flash driver's buffer for the run, or, where old firmware
// cannot lend it, demands a reboot of a box that has been up too long.
int ReserveDriverBufferOrCheckUptime()
{
    if (gblDriverBuffer) {
        PauseJumboFrames();
        if (VEMOMTDDriverBuffer(1) != 0) {
            const int err = errno;
            syslog(LOG_ERR, "%s(%d): fail to malloc mtd driver buffer, error = %d", "main", __LINE__, err);
            if (err != ENOSYS) {
                UPDTSetExtraMessage("Please reboot the system and upgrade immediately.");
                return UPDT_ERR_DRIVER_BUFFER;
            }
        }
        return UPDT_OK;
    }
    if (!gblJunior && !gblRamdisk) {
        struct sysinfo si {};
        if (sysinfo(&si) != 0 || si.uptime > 300) {
            UPDTSetExtraMessage("To perform upgrade task, you have to REBOOT your Brim Box first.");
            return UPDT_ERR_REBOOT;
        }
    }
    return UPDT_OK;
}

// The flash directory copy of the run, freed at the common exit.
struct FisCopy {
    std::unique_ptr<unsigned char[]> entries;
    int count = 0;
};

void RemoveBackup()
{
    std::string cmd = std::string("/bin/rm -rf ") + gszWorkDir + "/" + kBackupDir;
    syslog(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    const std::string target = std::string(gszWorkDir) + "/" + kBackupDir;
    const char *const argv[] = {"/bin/rm", "-rf", target.c_str(), nullptr};
    UPDTExecuteArgvAs("main", __LINE__, cmd.c_str(), argv);
}

void RollBack(const FisCopy &fis)
{
    if (!gblGroupUpdate) {
        if (UPDTRollBack(fis.entries.get(), fis.count) != 0) syslog(LOG_ERR, "%s: UPDTRollBack() fail", "main");
        syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "main", __LINE__);
    }
    RemoveBackup();
}

// The standard flash path: pre-flash migration, directory, plan, backup,
// write, post-flash migration, and the end of a successful run.
int StandardFlashPath(FisCopy &fis)
{
    const int pre = UPDTPreFlashMigration();
    if (pre != 0) return pre;

    SetStage('P', 0);
    int cbDir = 0;
    if (VEMOMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbDir) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get partition info", "main", __LINE__);
        return UPDT_ERR_READ_FIS;
    }
    fis.entries.reset(new (std::nothrow) unsigned char[cbDir > 0 ? static_cast<size_t>(cbDir) : 1]);
    if (!fis.entries) {
        syslog(LOG_ERR, "%s(%d): malloc fail, errno = %d", "main", __LINE__, errno);
        return UPDT_ERR_SPACE;
    }
    int cbRead = 0;
    fis.count = VEMOMTDGetPartitionInfo(gszDevMtdPartition, fis.entries.get(), cbDir, &cbRead);
    if (fis.count < 0) {
        fis.count = 0;
        syslog(LOG_ERR, "%s(%d): fail to get partition info", "main", __LINE__);
        return UPDT_ERR_READ_FIS;
    }
    syslog(LOG_ERR, "number of partitions = [%d]", fis.count);
    for (int i = 0; i < fis.count; ++i) {
        const unsigned char *e = fis.entries.get() + i * FIS_ENTRY_SIZE;
        char name[FIS_NAME_SIZE + 1] = {};
        std::memcpy(name, e, FIS_NAME_SIZE);
        syslog(LOG_ERR, "[%s]  0x%08lX  0x%08lX  0x%08lX\n", name, static_cast<unsigned long>(FISGetU32(e, FIS_OFF_FLASH)),
               static_cast<unsigned long>(FISGetU32(e, FIS_OFF_LENGTH)),
               static_cast<unsigned long>(FISGetU32(e, FIS_OFF_DATA_LENGTH)));
    }

    // After an interrupted run (power cut) the flash may hold a half-applied
    // plan; the backup it left and the directory that backup was taken from
    // are the only whole copy of the old partitions, so the plan, the writes
    // and any rollback start from those again, once the backup is proved to
    // be that run's and this flash's (the package could bring one of its own).
    std::unique_ptr<unsigned char[]> saved;
    int savedCount = 0;
    const bool resuming =
        !gblGroupUpdate && UPDTLoadInterruptedBackup(fis.entries.get(), fis.count, saved, savedCount) == 1;
    if (resuming) {
        syslog(LOG_ERR, "%s(%d): an interrupted update left a complete backup: planning from the directory it recorded",
               "main", __LINE__);
        fis.entries = std::move(saved);
        fis.count = savedCount;
    }
    UPDTSetProgress('P', 10);
    if (UPDTInitPatchInfo(fis.entries.get(), fis.count) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to initialize patch info ", "main", __LINE__);
        return UPDT_ERR_PATCH_PLAN;
    }
    UPDTSetProgress('P', 20);
    if (!gblGroupUpdate && !resuming && UPDTBackupOldPartition(fis.entries.get(), fis.count) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to backup old patch info ", "main", __LINE__);
        return UPDT_ERR_BACKUP;
    }
    UPDTSetProgress('P', 60);
    if (UPDTDoPatch(fis.entries.get(), fis.count) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to patch new binaries!!", "main", __LINE__);
        RollBack(fis);
        return UPDT_ERR_WRITE;
    }
    syslog(LOG_ERR, "%s(%d): Turn on the reinstall library flag...!!", "main", __LINE__);
    UPDTSetProgress('P', 100);
    SetStage('C', 0);
    if (!gblGroupUpdate) {
        UPDTPostFlashMigration();
        if (UPDTUpdateConfig() == -1) {
            RollBack(fis);
            return UPDT_ERR_CONFIG;
        }
    }
    UPDTSetProgress('C', 100);

    const std::string tgz = std::string(gszWorkDir) + "/hda1.tgz";
    if (access(tgz.c_str(), F_OK) == 0) {
        const std::string target = std::string(gszVolume) + "/VemoUpgrade.tar.gz";
        const char *const argv[] = {"/bin/mv", "-f", tgz.c_str(), target.c_str(), nullptr};
        const std::string shown = "/bin/mv -f " + tgz + " " + target;
        if (UPDTExecuteArgvAs("main", __LINE__, shown.c_str(), argv) != 0) {
            syslog(LOG_ERR, "%s(%d): mv %s to %s/%s fail.", "main", __LINE__, tgz.c_str(), gszVolume,
                   "VemoUpgrade.tar.gz");
        }
    }
    if (gblRamdisk) {
        UPDTExecute(conf_support_raid() ? "mount /dev/md0 /tmpRoot" : "mount /dev/hda1 /tmpRoot");
        UPDTExecute("touch /tmpRoot/.NormalShutdown");
    } else {
        UPDTExecute("touch /.NormalShutdown");
    }
    SetStage('R', 0);
    syslog(LOG_ERR, "%s", "Congratulation!! The update has been completed!!");
    UPDTLogWrite("Congratulation!! The update has been completed!!");
    RemoveBackup();
    return UPDT_OK;
}

int CommonExit(int result, DIR *startDir, FisCopy &fis);

void Usage()
{
    SLIBPrintBanner(2009);
    std::printf("updater [-h][-g][-v vol]\n");
    std::printf(" -g: for group update\n");
    std::printf(" -v: specify an avaible volume for upgrade task.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    syslog(LOG_ERR, "%s(%d): Start of the updater...", "main", __LINE__);
    SetStage('A', 0);
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");
    std::snprintf(gszVolume, sizeof gszVolume, "%s", "/volume1");

    int opt;
    while ((opt = getopt(argc, argv, "hgv:")) != -1) {
        switch (opt) {
        case 'h':
            Usage();
            return 0;
        case 'g':
            gblGroupUpdate = 1;
            break;
        case 'v':
            if (optarg == nullptr) {
                syslog(LOG_ERR, "updater: invalid option for -v [mount_point]\n");
                return -1;
            }
            std::snprintf(gszVolume, sizeof gszVolume, "%s", optarg);
            break;
        default:
            syslog(LOG_ERR, "updater: invalid option [%c]\n", opt);
            return -1;
        }
    }

    gblJunior = VEMOIsJuniorModel() == 1 ? 1 : 0;
    UPDTSelectLayout(gblJunior);
    if (gblJunior) {
        giPartitionCount = 6;
        std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", "/dev/mtd5");
        syslog(LOG_ERR, "This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
    } else {
        giPartitionCount = 8;
        std::snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", "/dev/mtd7");
        syslog(LOG_ERR, "This is not junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
    }
    struct stat st {};
    gblRamdisk = stat("/initrd", &st) == 0 ? 0 : 1;

    UPDTRecordLayout(gblJunior ? "junior" : "standard");
    int result = UPDT_OK;
    FisCopy fis;
    DIR *startDir = opendir(".");
    if (startDir == nullptr) {
        syslog(LOG_ERR, "%s(%d): fail to open current directory. errno=%d", "main", __LINE__, errno);
        return CommonExit(UPDT_ERR_OPEN_CWD, nullptr, fis);
    }
    std::string workDir = argv[0];
    const size_t slash = workDir.rfind('/');
    workDir = slash == std::string::npos ? std::string(gszVolume) + "/upd@te" : workDir.substr(0, slash);
    if (chdir(workDir.c_str()) != 0 || getcwd(gszWorkDir, sizeof gszWorkDir) == nullptr) {
        syslog(LOG_ERR, "%s(%d): fail to chdir, errno = %d", "main", __LINE__, errno);
        result = UPDT_ERR_CHDIR;
    }

    if (result == UPDT_OK) {
        UPDTSetProgress('A', 10);
        if (!gblGroupUpdate) {
            result = ErrUPDTIAnalyze_WholeSystem();
            if (result != UPDT_OK) {
                syslog(LOG_ERR, "%s(%d): fail to analyze, error = %d", "main", __LINE__, result);
            } else {
                UPDTSetProgress('A', 100);
            }
        }
    }
    if (result == UPDT_OK) result = ReserveDriverBufferOrCheckUptime();
    if (result == UPDT_OK) {
        result = VEMOMTDIsMSys() ? UPDTMSysUpdate(&gcStage) : StandardFlashPath(fis);
    }

    return CommonExit(result, startDir, fis);
}

namespace {

// Exit steps shared by every path after the options; without a start
// directory (it could not be opened) the buffer, directory copy and return
// steps are skipped.
int CommonExit(int result, DIR *startDir, FisCopy &fis)
{
    if (startDir != nullptr) {
        if (gblDriverBuffer && VEMOMTDDriverBuffer(0) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to free mtd driver buffer, error = %d", "main", __LINE__, errno);
        }
        fis.entries.reset();
        if (fchdir(dirfd(startDir)) != 0) result = UPDT_ERR_RETURN_CWD;
        closedir(startDir);
    }
    if (result != UPDT_OK) {
        char line[128];
        std::snprintf(line, sizeof line, "Failed to accomplish the update! (errno = %d)", result);
        syslog(LOG_ERR, "%s", line);
        UPDTLogWrite(line);
    }
    if (gblMTULowered) VEMONetSetMTUValue(gszSavedMTU, "eth0");
    UPDTSetProgress(gcStage, -result);
    return result;
}

}  // namespace
