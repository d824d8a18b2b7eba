// The run of the updater from its options to its exit status: options, flash
// layout, working directory, analysis, the flash driver's buffer, the update
// sequence through the device's layout, and the exit steps every run shares.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "flash_stages.h"
#include "migration_services.h"
#include "owner/owner.h"
#include "run_state.h"
#include "slib/exec.h"
#include "slib/file.h"
#include "updater.h"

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

// Reserves the flash driver's buffer for the run, or, where old firmware
// cannot lend it, demands a reboot of a box that has been up too long.
int ReserveDriverBufferOrCheckUptime(UPDTRun &run)
{
    if (run.gblDriverBuffer) {
        // Jumbo frames stall the flash driver's buffer; eth0 runs at 1500 for the update.
        UPDTPauseJumboFrames(run);
        if (VEMOMTDDriverBuffer(1) != 0) {
            const int err = errno;
            UPDT_LOG_AS(run.driverName, "fail to malloc mtd driver buffer, error = %d", err);
            if (err != ENOSYS) {
                UPDTSetExtraMessage("Please reboot the system and upgrade immediately.");
                return UPDT_ERR_DRIVER_BUFFER;
            }
        }
        return UPDT_OK;
    }
    if (!run.gblJunior && !run.gblRamdisk) {
        struct sysinfo si {};
        if (sysinfo(&si) != 0 || si.uptime > 300) {
            UPDTSetExtraMessage("To perform upgrade task, you have to REBOOT your Brim Box first.");
            return UPDT_ERR_REBOOT;
        }
    }
    return UPDT_OK;
}

void Usage()
{
    SLIBPrintBanner(2009);
    std::printf("updater [-h][-g][-v vol]\n");
    std::printf(" -g: for group update\n");
    std::printf(" -v: specify an avaible volume for upgrade task.\n");
}

// The options: 0 to go on, 1 after "-h", -1 for an invalid option.
int ParseOptions(UPDTRun &run, int argc, char **argv)
{
    int opt;
    while ((opt = getopt(argc, argv, "hgv:")) != -1) {
        switch (opt) {
        case 'h':
            Usage();
            return 1;
        case 'g':
            run.gblGroupUpdate = 1;
            break;
        case 'v':
            if (optarg == nullptr) {
                UPDT_LOG_TEXT("updater: invalid option for -v [mount_point]\n");
                return -1;
            }
            std::snprintf(run.gszVolume, sizeof run.gszVolume, "%s", optarg);
            break;
        default:
            UPDT_LOG_TEXT("updater: invalid option [%c]\n", opt);
            return -1;
        }
    }
    return 0;
}

// The working directory: the program's own directory, or the volume's
// "upd@te" for a program started by bare name.
int EnterWorkDir(UPDTRun &run, const char *program)
{
    std::string workDir = program;
    const size_t slash = workDir.rfind('/');
    workDir = slash == std::string::npos ? std::string(run.gszVolume) + "/upd@te" : workDir.substr(0, slash);
    if (chdir(workDir.c_str()) != 0 || getcwd(run.gszWorkDir, sizeof run.gszWorkDir) == nullptr) {
        UPDT_LOG_AS(run.driverName, "fail to chdir, errno = %d", errno);
        return UPDT_ERR_CHDIR;
    }
    return UPDT_OK;
}

// Exit steps shared by every path after the options; without a start
// directory (it could not be opened) the buffer, directory copy and return
// steps are skipped.
int CommonExit(UPDTRun &run, int result, owner::UniqueDir startDir)
{
    if (startDir) {
        if (run.gblDriverBuffer && VEMOMTDDriverBuffer(0) != 0) {
            UPDT_LOG_AS(run.driverName, "fail to free mtd driver buffer, error = %d", errno);
        }
        run.fisEntries.reset();
        run.fisCount = 0;
        if (fchdir(dirfd(startDir.get())) != 0) result = UPDT_ERR_RETURN_CWD;
        startDir.reset();
    }
    if (result != UPDT_OK) {
        char line[128];
        std::snprintf(line, sizeof line, "Failed to accomplish the update! (errno = %d)", result);
        UPDT_LOG_TEXT("%s", line);
        UPDTLogWrite(line);
    }
    UPDTRestoreJumboFrames(run);
    run.result = result;
    UPDTSetProgress(run.gcStage, -result);
    return result;
}

}  // namespace

int UPDTMain(int argc, char **argv, const char *driverName)
{
    UPDTRun run;
    run.driverName = driverName;
    UPDT_LOG_AS(run.driverName, "Start of the updater...");
    UPDTSetStage(run, 'A', 0);
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");

    const int options = ParseOptions(run, argc, argv);
    if (options != 0) return options > 0 ? 0 : UPDT_ERR_OPTION;

    run.gblJunior = VEMOIsJuniorModel() == 1 ? 1 : 0;
    UPDTSelectLayout(run, run.gblJunior);
    if (run.gblJunior) {
        UPDT_LOG_TEXT("This is junior, gszDevMtdPartition=[%s]", run.gszDevMtdPartition);
    } else {
        UPDT_LOG_TEXT("This is not junior, gszDevMtdPartition=[%s]", run.gszDevMtdPartition);
    }
    struct stat st {};
    run.gblRamdisk = stat("/initrd", &st) == 0 ? 0 : 1;

    owner::UniqueDir startDir(opendir("."));
    if (!startDir) {
        UPDT_LOG_AS(run.driverName, "fail to open current directory. errno=%d", errno);
        return CommonExit(run, UPDT_ERR_OPEN_CWD, nullptr);
    }
    int result = EnterWorkDir(run, argv[0]);
    if (result == UPDT_OK) {
        UPDTSetProgress('A', 10);
        if (!run.gblGroupUpdate) {
            result = ErrUPDTIAnalyze_WholeSystem(run);
            if (result != UPDT_OK) {
                UPDT_LOG_AS(run.driverName, "fail to analyze, error = %d", result);
            } else {
                UPDTSetProgress('A', 100);
            }
        }
    }
    if (result == UPDT_OK) result = ReserveDriverBufferOrCheckUptime(run);
    if (result == UPDT_OK) {
        result = VEMOMTDIsMSys() ? UPDTMSysUpdate(run)
                                 : UPDTUpdateSequence(run, UPDTFisLayout(run.gblJunior != 0), run.driverName);
    }
    return CommonExit(run, result, std::move(startDir));
}
