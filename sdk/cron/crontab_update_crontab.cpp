// Replaces, adds or removes the line of one job in the system crontab and
// tells the cron daemon.
//
// The file is read line by line whatever their length, and replaced whole
// through the safe rewrite (temporary file, fsync, rename, fsync of /etc):
// cron may read it at any moment and must find the old file or the new one,
// and after a power cut the change is there or not at all, never a torn
// line that would make cron drop the whole crontab.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "../file/file_line_reader.h"
#include "../file/file_safe_rewrite.h"
#include "crontab_internal.h"
#include "daemon_signal.h"
#include "slib/cron.h"
#include "slib/exec.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

void HupCron()
{
    const int pid = SLIBProcPidFileRead(SZF_CROND_PID);
    // The daemon's program: "crond" on the appliance, "cron" as Debian names it.
    if (pid <= 0 || slib::SignalDaemon(pid, SIGHUP, {"crond", "cron"}) != slib::DaemonSignal::kSent) {
        SLIB_LOG("Failed to hup crond");
    }
}

// The crontab with the job's line replaced by newLine (removed when null,
// added at the end when there is none). 0 or -1, the failure logged.
int Rewrite(const std::string &pattern, const char *szNewLine)
{
    const char *szAction = szNewLine == nullptr ? "remove" : "set";
    slib_file::SafeRewrite rw;
    const int opened = rw.OpenSource(SZF_CRONTAB, true);
    if (opened < 0) {
        SLIB_LOG("Failed to get line in crontab (0x%x)", SLIBErrGet());
        return -1;
    }
    long target = 0;
    if (opened > 0) {
        slib_file::LineReader reader(rw.in());
        while (reader.Next()) {
            if (slib_cron::IsLineOf(reader.view(), pattern)) {
                target = reader.Lines();
                break;
            }
        }
        if (reader.Failed()) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            SLIB_LOG("Failed to get line in crontab (0x%x)", SLIBErrGet());
            return -1;
        }
        std::rewind(rw.in());
    }
    // No line to remove: the file stays as it is.
    if (target == 0 && szNewLine == nullptr) return 0;
    if (target == 0) szAction = "add";

    std::string line;
    if (szNewLine != nullptr) line.append(szNewLine).append(1, '\n');
    if (rw.CreateTemp() < 0) {
        SLIB_LOG("Failed to %s line in crontab (0x%x)", szAction, SLIBErrGet());
        return -1;
    }
    bool unterminated = false;
    if (opened > 0) {
        slib_file::LineReader reader(rw.in());
        while (reader.Next()) {
            if (rw.Write(reader.Lines() == target ? std::string_view(line) : reader.view()) < 0) {
                SLIB_LOG("Failed to %s line in crontab (0x%x)", szAction, SLIBErrGet());
                return -1;
            }
        }
        if (reader.Failed()) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            SLIB_LOG("Failed to %s line in crontab (0x%x)", szAction, SLIBErrGet());
            return -1;
        }
        unterminated = reader.LastLineUnterminated();
    }
    // cron ignores a crontab whose last line has no newline: an added job
    // starts a line of its own.
    if (target == 0 && ((unterminated && rw.Write("\n") < 0) || rw.Write(line) < 0)) {
        SLIB_LOG("Failed to add line in crontab (0x%x)", SLIBErrGet());
        return -1;
    }
    if (rw.Commit() < 0) {
        SLIB_LOG("Failed to %s line in crontab (0x%x)", szAction, SLIBErrGet());
        return -1;
    }
    return 0;
}

bool HasLineBreak(const char *sz)
{
    return std::strpbrk(sz, "\r\n") != nullptr;
}

}  // namespace

extern "C" int VEMOUpdateCrontab(const char *szCommand, const char *szNewLine)
{
    // An empty command is in every line.
    if (szCommand == nullptr || *szCommand == '\0') {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::string pattern;
    if (!slib_cron::EscapeCommand(szCommand, pattern) || (szNewLine != nullptr && HasLineBreak(szNewLine))) {
        SLIB_LOG("a crontab line takes no line break, nor a backslash before %%: refused");
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (Rewrite(pattern, szNewLine) < 0) return -1;
    HupCron();
    return 0;
}
