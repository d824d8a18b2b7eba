// Service-file migrations that rewrite or move whole files: the legacy
// layout's configuration, the crontab's obsolete lines, the SMB "ftp write
// only" option and the FTP server's host deny list.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../sdk/file/file_line_reader.h"
#include "../sdk/file/file_safe_rewrite.h"
#include "migration_services.h"
#include "owner/owner.h"
#include "run_state.h"
#include "slib/autoblock.h"
#include "slib/cron.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/process.h"
#include "slib/szlist.h"
#include "updater.h"

namespace {

// The sections' lines carry the name of the configuration update.
constexpr const char *kConfig = "UPDTUpdateConfig";

// --- the legacy layout ---

// Runs a command without a shell, its output sent nowhere. 0 when it ran
// and exited 0; otherwise -1 with errno telling why it could not run (0
// when it ran and failed).
int RunQuietly(const std::vector<const char *> &argv)
{
    slib::ProgramOptions options;
    options.stdio = slib::ProgramStdio::kOutputToNull;
    options.flushStdio = true;
    const slib::ProgramResult run = slib::RunProgram(argv[0], argv.data(), options);
    if (run.outcome != slib::ProgramResult::Outcome::kWaited) {
        errno = run.error;
        return -1;
    }
    errno = 0;
    return WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0 ? 0 : -1;
}

// Appends the paths of what a shell's "folder/*" would name: every entry
// but the hidden ones, in name order. A folder that is missing or empty
// adds nothing; one that cannot be read is a failure (errno).
bool AddFolderEntries(const std::string &folder, std::vector<std::string> &paths)
{
    owner::UniqueDir dir(opendir(folder.c_str()));
    if (!dir) return errno == ENOENT;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = readdir(dir.get())) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        errno = 0;
    }
    if (errno != 0) return false;
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) paths.push_back(folder + "/" + name);
    return true;
}

// Logs a failed command of the clean-up as its shell form.
void LogCommandFailure(const std::string &shown, int err)
{
    UPDT_LOG_SRC_AS(kConfig, "Failed to execute szCmd=[%s], errno=(%d)[%s]", shown.c_str(), err, strerror(err));
}

// Saves the old writeable configuration and logs on the volume. True when
// everything there was copied (an empty folder has nothing to copy).
bool SaveWriteableConfig(const UPDTRun &run)
{
    const std::string target = std::string(run.gszVolume) + "/s@vedconfig";
    bool ok = true;
    const std::string mkdirShown = "/bin/mkdir -p " + target;
    if (RunQuietly({"/bin/mkdir", "-p", target.c_str(), nullptr}) != 0) {
        LogCommandFailure(mkdirShown, errno);
        ok = false;
    }
    const std::string copyShown = "/bin/cp -a /writeable/configs/* /writeable/logs/* " + target;
    std::vector<std::string> sources;
    if (!AddFolderEntries("/writeable/configs", sources) || !AddFolderEntries("/writeable/logs", sources)) {
        LogCommandFailure(copyShown, errno);
        return false;
    }
    if (sources.empty()) return ok;
    std::vector<const char *> argv = {"/bin/cp", "-a"};
    for (const std::string &source : sources) argv.push_back(source.c_str());
    argv.push_back(target.c_str());
    argv.push_back(nullptr);
    if (RunQuietly(argv) != 0) {
        LogCommandFailure(copyShown, errno);
        ok = false;
    }
    return ok;
}

bool RemoveLegacyFile(const char *path)
{
    if (unlink(path) == 0 || errno == ENOENT) return true;
    const int err = errno;
    UPDT_LOG_SRC_AS(kConfig, "Failed to remove %s, errno=(%d)[%s]", path, err, strerror(err));
    return false;
}

// --- the crontab ---

// Where a rewrite failed: while the new crontab was made, or when it was
// to replace the old one.
enum class FilterResult { kDone, kFilterFailed, kReplaceFailed };

// Drops every line of "/etc/crontab" that contains `text` (as grep -v does
// with a fixed pattern). The new crontab is written next to the old one and
// renamed over it; a crontab without such a line, or a missing one, is left
// as it is.
FilterResult FilterCrontab(std::string_view text)
{
    slib_file::SafeRewrite rw;
    const int opened = rw.OpenSource(SZF_CRONTAB, true);
    if (opened < 0) return FilterResult::kFilterFailed;
    if (opened == 0) return FilterResult::kDone;
    bool matched = false;
    {
        slib_file::LineReader reader(rw.in());
        while (!matched && reader.Next()) matched = reader.view().find(text) != std::string_view::npos;
        if (reader.Failed()) return FilterResult::kFilterFailed;
    }
    if (!matched) return FilterResult::kDone;
    std::rewind(rw.in());
    if (rw.CreateTemp() < 0) return FilterResult::kFilterFailed;
    slib_file::LineReader reader(rw.in());
    while (reader.Next()) {
        if (reader.view().find(text) != std::string_view::npos) continue;
        if (rw.Write(reader.view()) < 0) return FilterResult::kFilterFailed;
    }
    if (reader.Failed() || std::fflush(rw.out()) != 0) return FilterResult::kFilterFailed;
    return rw.Commit() < 0 ? FilterResult::kReplaceFailed : FilterResult::kDone;
}

// --- the SMB option ---

constexpr const char *kSmbConf = "/usr/vemo/etc/smb.conf";

// 0, or -1 after logging why smb.conf could not be rewritten.
int ConvertFtpWriteOnly()
{
    slib_file::SafeRewrite rw;
    if (rw.OpenSource(kSmbConf) < 0) {
        const int err = errno;
        UPDT_LOG_TEXT("%s (%d) Failed to open %s (%s)", __func__, __LINE__, kSmbConf, strerror(err));
        return -1;
    }
    bool found = false;
    {
        slib_file::LineReader reader(rw.in());
        while (!found && reader.Next()) found = reader.view().find("ftp write only") != std::string_view::npos;
        if (reader.Failed()) {
            UPDT_LOG_TEXT("%s (%d) Failed to open %s (%s)", __func__, __LINE__, kSmbConf, strerror(reader.Error()));
            return -1;
        }
    }
    if (!found) return 0;
    std::rewind(rw.in());
    if (rw.CreateTemp() < 0) {
        const int err = errno;
        UPDT_LOG_TEXT("%s (%d) Failed to open %s (%s)", __func__, __LINE__, kSmbConf, strerror(err));
        return -1;
    }
    slib_file::LineReader reader(rw.in());
    while (reader.Next()) {
        const std::string_view line = reader.view();
        int written = 0;
        if (line.find("ftp write only") == std::string_view::npos) {
            written = rw.Write(line);
        } else if (line.find("yes") != std::string_view::npos) {
            written = rw.Write("\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n");
        }
        if (written < 0) {
            UPDT_LOG_TEXT("%s (%d) Failed to write %s (%s)", __func__, __LINE__, rw.TempPath(), strerror(errno));
            return -1;
        }
    }
    if (reader.Failed()) {
        UPDT_LOG_TEXT("%s (%d) Failed to read %s (%s)", __func__, __LINE__, kSmbConf, strerror(reader.Error()));
        return -1;
    }
    if (std::fflush(rw.out()) != 0) {
        UPDT_LOG_TEXT("%s (%d) Failed to write %s (%s)", __func__, __LINE__, rw.TempPath(), strerror(errno));
        return -1;
    }
    if (rw.Commit() < 0) {
        UPDT_LOG_TEXT("%s (%d) Failed to replace %s (%s)", __func__, __LINE__, kSmbConf, strerror(errno));
        return -1;
    }
    return 0;
}

// --- the FTP server's deny list ---

struct ListFree {
    void operator()(SLIBSZLIST *p) const noexcept { SLIBSzListFree(p); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFree>;

// The auto-block rules the FTP server's automatic deny stands for.
constexpr VEMOAUTOBLOCKCONF kFtpAutoDenyRules = {5, 10, 0, 0};

int ConvertFTPBlockIP()
{
    UniqueList list(PslSLIBSzListAlloc(1024));
    if (!list) {
        UPDT_LOG_SRC_LINE("Out of memory!!");
        return -1;
    }
    SLIBSzListSortItems(list.get(), SLIB_SZLIST_SORT_CASE);
    PSLIBSZLIST raw = list.release();
    const int enumerated = ConnSecurityDenyIPEnum(&raw);
    list.reset(raw);
    if (enumerated < 0) {
        UPDT_LOG_SRC_LINE("Failed to get FTP blocked ip list.");
        return -1;
    }
    const int count = static_cast<int>(list->nItem);
    if (count == 0) return 0;

    // The switch goes only once the rules that replace it are stored.
    bool rulesStored = true;
    if (SLIBFileCheckKeyValue(SZF_VEMOINFO_CONF, "ftpipautodeny", "yes", 0) == 1 &&
        VEMOAutoBlockConfSet(&kFtpAutoDenyRules) != 0) {
        UPDT_LOG_SRC_LINE("Failed to set autoblock config.");
        rulesStored = false;
    }
    if (rulesStored) SLIBFileRemoveKey(SZF_VEMOINFO_CONF, "ftpipautodeny");

    bool allAdded = true;
    for (int i = 0; i < count; ++i) {
        const char *ip = SLIBSzListGet(list.get(), i);
        if (VEMOAutoBlockIPAdd(ip) != 0) {
            UPDT_LOG_SRC_LINE("VEMOAutoBlockIPAdd() failed!! szIP=[%s], vemoerr=[0x%04X]", ip,
                              static_cast<unsigned>(SLIBErrGet()));
            allAdded = false;
        }
    }
    // An address that did not reach the auto-block list stays blocked where it was.
    if (!allAdded) return 0;
    if (ConnSecurityDenyIPDelete(list.get()) < 0) {
        UPDT_LOG_SRC_LINE("Failed to delete FTP blocked hosts. vemoerr=[0x%04X]", static_cast<unsigned>(SLIBErrGet()));
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTLegacyLayoutCleanUp(UPDTRun &run)
{
    // The old configuration is saved before anything of the old layout goes:
    // a failed copy leaves the box as it was (and fails the update).
    if (!SaveWriteableConfig(run)) return -1;
    bool ok = RemoveLegacyFile("/etc/rc");
    ok = RemoveLegacyFile("/etc/fstab") && ok;
    return ok ? 0 : -1;
}

int UPDTRemoveVacuumdbLines(UPDTRun &)
{
    if (FilterCrontab("vacuumdb") == FilterResult::kDone) return 0;
    UPDT_LOG_TEXT("%s(%d) Failed to remove vacuumdb from crontab.", kConfig, __LINE__);
    return -1;
}

int UPDTRemoveOldLogCleanUpLine(UPDTRun &)
{
    switch (FilterCrontab("/bin/rm -f /var/log/*.html")) {
    case FilterResult::kDone:
        return 0;
    case FilterResult::kFilterFailed:
        UPDT_LOG_TEXT("%s(%d) Failed to remove \"rm -f /var/log/\\*.html\" from crontab.", kConfig, __LINE__);
        return -1;
    case FilterResult::kReplaceFailed:
        break;
    }
    UPDT_LOG_TEXT("%s(%d) Failed to remove \"rm -f /var/log/*.html\" from crontab.", kConfig, __LINE__);
    return -1;
}

int UPDTConvertFtpWriteOnly(UPDTRun &)
{
    const int rc = ConvertFtpWriteOnly();
    if (rc != 0) UPDT_LOG_TEXT("%s (%d) Failed to convert FTP write only flag", kConfig, __LINE__);
    return rc;
}

int AutoBlockConvertFTPBlockIP(UPDTRun &)
{
    const int rc = ConvertFTPBlockIP();
    if (rc < 0) UPDT_LOG_SRC_LINE("AutoBlockConvertFTPBlockIP() failed!!");
    return rc;
}
