// The driver's reporting: progress file, message file, update log, and the
// way it runs commands and judges their result.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "slib/file.h"
#include "slib/log.h"
#include "updater.h"

namespace {

// Exit status of a wait status; a command ended by a signal counts as 128 + signal.
int CommandStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

int UPDTWriteFileLocked(const char *szPath, const char *szText, int wait)
{
    FILE *fp = std::fopen(szPath, "r+");
    if (fp == nullptr) fp = std::fopen(szPath, "w");
    if (fp == nullptr) return -1;
    const int fd = fileno(fp);
    int result = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = -2;
        if (wait) {
            for (int retry = 0; retry < 20; ++retry) {
                if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                    result = 0;
                    break;
                }
                usleep(337);
            }
        }
    }
    if (result == 0) {
        // Over the start of the previous record; the file is never truncated.
        const size_t len = std::strlen(szText);
        if (pwrite(fd, szText, len, 0) != static_cast<ssize_t>(len)) result = -3;
    }
    flock(fd, LOCK_UN);
    std::fclose(fp);
    return result;
}

void UPDTSetProgress(char stage, int value)
{
    char record[64];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, value);
    UPDTWriteFileLocked(UPDT_PROGRESS_FILE, record, 1);
}

void UPDTSetExtraMessage(const char *szText)
{
    SLIBFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", szText, "%s=\"%s\"\n");
}

void UPDTLogWrite(const char *szMessage)
{
    if (szMessage == nullptr) return;
    char stamp[64] = "";
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    const std::string line = std::string(stamp) + "\t" + szMessage;
    SLIBErrorLogSet(UPDT_LOG_FILE, line.c_str());
}

void UPDTLogTrim(void)
{
    struct stat st {};
    if (stat(UPDT_LOG_FILE, &st) == 0 && st.st_size > UPDT_LOG_TRIM_SIZE) {
        SLIBErrorLogClear(UPDT_LOG_FILE);
    }
}

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr) return -1;
    const int status = std::system(szCmd);
    if (status == -1) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", szCmd, -1);
        return -1;
    }
    const int ret = CommandStatus(status);
    if (ret != 0) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", szCmd, ret);
        return -1;
    }
    return 0;
}

int UPDTExecuteArgv(const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr) return -1;
    std::string shown;
    for (int i = 0; argv[i] != nullptr; ++i) {
        if (i > 0) shown += ' ';
        shown += argv[i];
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", shown.c_str(), -1);
        return -1;
    }
    const int ret = CommandStatus(status);
    if (ret != 0) {
        UPDT_LOG("failed to execute cmd=[%s], ret = %d", shown.c_str(), ret);
        return -1;
    }
    return 0;
}

int UPDTReadCommandLine(const char *const argv[], char *szLine, int cbLine)
{
    int fds[2];
    if (cbLine <= 0 || pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    int len = -1;
    if (FILE *out = fdopen(fds[0], "r")) {
        len = std::fgets(szLine, cbLine, out) == nullptr ? 0 : static_cast<int>(std::strlen(szLine));
        if (len == 0) szLine[0] = '\0';
        std::fclose(out);  // the writer may still run: closing ends its output with SIGPIPE
    } else {
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return len;
}
