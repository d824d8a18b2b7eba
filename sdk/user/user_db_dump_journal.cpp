// The four account files are replaced one rename after another; a process
// killed or a power cut between two renames would leave, say, the new
// shadow (naming "robert") beside the old passwd (naming "bob"): each file
// whole, the account in neither. So the dump records its complete new files
// before the first rename, and whoever opens the accounts next carries the
// remaining renames out. The new files were complete and on the storage
// before the record was written, so finishing is always possible; renaming
// a file that is already in place fails with ENOENT and changes nothing, so
// two processes finishing at once do no harm.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "owner/owner.h"
#include "slib/durable.h"
#include "slib_module.h"
#include "user_write_internal.h"

namespace {

constexpr const char kJournal[] = "/etc/.vemouser.renames";
constexpr const char *kTargets[] = {SZF_SMBPASSWD, SZF_SHADOW, SZF_PASSWD, SZF_VEMOUSER_CONF};

// Only "<one of the four files>.XXXXXX", as the dump names its new files:
// the record can never make this rename anything else.
bool IsDumpTemp(const std::string &temp, const std::string &target)
{
    bool known = false;
    for (const char *t : kTargets) known = known || target == t;
    if (!known || temp.size() != target.size() + 7 || temp.compare(0, target.size(), target) != 0 ||
        temp[target.size()] != '.') {
        return false;
    }
    for (size_t i = target.size() + 1; i < temp.size(); ++i) {
        const char c = temp[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

namespace slib::user {

bool RecordDumpRenames(const std::vector<std::pair<std::string, std::string>> &renames)
{
    std::string text;
    for (const auto &[temp, target] : renames) text += temp + "\t" + target + "\n";
    if (slib::WriteFileDurably(kJournal, text.data(), text.size())) return true;
    SLIB_LOG("fail to record the renames in [%s], errno=%d/%m", kJournal, errno);
    SLIB_ERR_SET(SLIB_ERR_WRITE);
    return false;
}

void ForgetDumpRenames()
{
    if (unlink(kJournal) == 0) {
        (void)slib::SyncParentDirectory(kJournal);
    } else if (errno != ENOENT) {
        SLIB_LOG("remove %s file failed!", kJournal);
    }
}

void FinishInterruptedDump()
{
    const owner::UniqueFile fp(std::fopen(kJournal, "re"));
    if (!fp) return;  // the usual case: no dump was cut off
    char line[1024];
    bool whole = true;
    while (std::fgets(line, sizeof line, fp.get()) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t tab = text.find('\t');
        if (tab == std::string::npos) continue;
        const std::string temp = text.substr(0, tab);
        const std::string target = text.substr(tab + 1);
        if (!IsDumpTemp(temp, target)) {
            SLIB_LOG("ignoring [%s] in [%s]", text.c_str(), kJournal);
            continue;
        }
        struct stat st{};
        if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // already in place
        if (slib::RenameDurably(temp.c_str(), target.c_str()) != slib::RenameOutcome::kDone && errno != ENOENT) {
            SLIB_LOG("rename %s file failed!", temp.c_str());
            whole = false;
        }
    }
    if (whole) ForgetDumpRenames();
}

}  // namespace slib::user
