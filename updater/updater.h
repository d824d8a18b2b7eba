// The update driver: result codes, reporting, analysis, and the entry point
// of a run. The run's state is one UPDTRun (run_state.h) handed to every
// stage.
#pragma once

#include <stdint.h>

#include "updt_log.h"

struct UPDTRun;

// Result codes: the exit status of a run.
enum UpdtResult {
    UPDT_OK = 0,
    UPDT_ERR_OPTION = -1,
    UPDT_ERR_OPEN_CWD = 1,
    UPDT_ERR_RETURN_CWD = 2,
    UPDT_ERR_CHDIR = 3,
    UPDT_ERR_READ_VERSION = 6,
    UPDT_ERR_READ_PATCH_VERSION = 7,
    UPDT_ERR_READ_MODEL = 8,
    UPDT_ERR_READ_PATCH_MODEL = 9,
    UPDT_ERR_VERSION = 10,
    UPDT_ERR_COMPANY = 12,
    UPDT_ERR_PATCH = 13,
    UPDT_ERR_BACKUP = 15,
    UPDT_ERR_SPACE = 16,
    UPDT_ERR_CONFIG = 17,
    UPDT_ERR_READ_FIS = 18,
    UPDT_ERR_PATCH_PLAN = 19,
    UPDT_ERR_WRITE = 20,
    UPDT_ERR_FTP_PORTS = 21,
    UPDT_ERR_DEFAULTFS = 22,
    UPDT_ERR_DRIVER_BUFFER = 23,
    UPDT_ERR_REBOOT = 24,
};

// Message keys of the result codes 0..24, for the web interface.
extern const char *const gUpdtResultKeys[25];

// The whole run, from the options to the exit status. driverName is what
// the driver's own log lines call it ("main").
int UPDTMain(int argc, char **argv, const char *driverName);

// --- reporting ---
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/vemoupdate.log"
#define UPDT_LOG_TRIM_SIZE 10000

void UPDTSetProgress(char stage, int value);
int UPDTWriteFileLocked(const char *szPath, const char *szText, int wait);
void UPDTLogWrite(const char *szMessage);
void UPDTLogTrim(void);
int UPDTExecute(const char *szCmd);
// Runs argv[0] with its arguments and no shell: for commands that carry
// paths from the command line or the package. Judges the result as
// UPDTExecute does, and logs a failure the same way, as from the caller's
// function `func` and `line`, with `shown`: the command as it would have
// been written for the shell (null: the words, quoted where the shell needs
// it).
int UPDTExecuteArgvAs(const char *func, int line, const char *shown, const char *const argv[]);
// The same, logged under its own name.
int UPDTExecuteArgv(const char *const argv[]);
// Sets "extramsg" in the message file.
void UPDTSetExtraMessage(const char *szText);

// --- model and analysis ---
int VEMOIsJuniorModel(void);
int ErrUPDTIAnalyze_WholeSystem(UPDTRun &run);
int UPDTIsSystemPartitionSufficient(long long extractKiB);
int UPDTIsSystemPartitionResizable(unsigned long long sectors);
long long RCPartitionConfigs(int number, const char *szDevice, uint32_t *pStart, uint32_t *pType);
int conf_support_raid(void);
// Runs argv without a shell and reads the first line of its output (at most
// cbLine - 1 characters). Returns the length read, 0 for no output, -1 when
// the program cannot be started.
int UPDTReadCommandLine(const char *const argv[], char *szLine, int cbLine);

