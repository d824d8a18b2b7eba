// Saving the configuration the migration may change, and putting it back
// after a failed update (config_snapshot.h).
//
// The saved set is a folder of the working directory: one file per saved
// path, named by its number, and the list ".list": the run's tag, then one
// line per path, "F|L|A|D <number> <mode> <uid> <gid> <path>" (a regular
// file, a symbolic link whose target is the saved file's text, a path with
// nothing there, a folder that was not there above such a path). The list
// is written last, durably: without it the set is not whole and is never
// used.
#include "config_snapshot.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "durable.h"
#include "flash_stages.h"
#include "migration.h"
#include "run_state.h"
#include "slib/durable.h"
#include "updater.h"

namespace {

constexpr const char kList[] = ".list";

std::string SavedDir(const UPDTRun &run) { return UPDTWorkPath(run, UPDT_CONFIG_BACKUP_DIR); }

struct GlobOwner {
    glob_t g{};
    ~GlobOwner() { globfree(&g); }
};

// The paths a pattern stands for: "*" in a folder component expands over
// folders that exist (links to folders are not followed: their contents
// belong to somebody else); "*" in the last component over what exists.
std::vector<std::string> Expand(const std::string &pattern)
{
    const size_t star = pattern.find('*');
    if (star == std::string::npos) return {pattern};
    std::vector<std::string> out;
    // The wild folder is matched against the folders that exist; what
    // follows it (which a step may still make) is taken as it stands.
    const size_t end = pattern.find('/', star);
    const bool lastWild = end == std::string::npos;
    const std::string wild = lastWild ? pattern : pattern.substr(0, end);
    const std::string rest = lastWild ? std::string() : pattern.substr(end);
    GlobOwner found;
    if (glob(wild.c_str(), lastWild ? 0 : GLOB_ONLYDIR, nullptr, &found.g) != 0) return out;
    for (size_t i = 0; i < found.g.gl_pathc; ++i) {
        const std::string match = found.g.gl_pathv[i];
        if (match.find('\n') != std::string::npos) continue;  // cannot be listed
        if (!lastWild) {
            struct stat st{};
            if (lstat(match.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        }
        out.push_back(match + rest);
    }
    return out;
}

bool ReadWhole(const std::string &path, std::string *bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bytes->clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        bytes->append(buf, static_cast<size_t>(n));
    }
    return close(fd) == 0;
}

// Replaces path with bytes owned and moded as given: a temporary file next
// to it, fsynced, renamed over it, the folder fsynced.
bool PutBackFile(const std::string &path, const std::string &bytes, mode_t mode, uid_t uid, gid_t gid)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode & 07777) == 0 && fchown(fd, uid, gid) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && slib::SyncDescriptor(fd);
    ok = close(fd) == 0 && ok;
    if (ok && slib::RenameDurably(temp.c_str(), path.c_str()) == slib::RenameOutcome::kDone) return true;
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
}

bool PutBackLink(const std::string &path, const std::string &target)
{
    const std::string temp = path + ".link" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) return false;
    if (slib::RenameDurably(temp.c_str(), path.c_str()) == slib::RenameOutcome::kDone) return true;
    const int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
}

std::string ParentOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool RemoveIfThere(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // A folder in place of a file that was not there is not the steps'
    // doing: only files were saved.
    if (S_ISDIR(st.st_mode)) return true;
    return unlink(path.c_str()) == 0 && slib::SyncParentDirectory(path.c_str());
}

// A folder that was not there, once empty again. One that holds anything
// now (put there by someone else) stays.
bool RemoveFolderIfEmpty(const std::string &path)
{
    if (rmdir(path.c_str()) == 0) return slib::SyncParentDirectory(path.c_str());
    return errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR;
}

struct Entry {
    char kind = 'A';
    int number = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string path;
};

bool ReadList(const UPDTRun &run, std::string *tag, std::vector<Entry> *entries)
{
    std::string text;
    if (!ReadWhole(SavedDir(run) + "/" + kList, &text)) return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 4, "tag ") != 0) return false;
    *tag = line.substr(4);
    while (std::getline(in, line)) {
        Entry e;
        unsigned long mode = 0;
        unsigned long uid = 0;
        unsigned long gid = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%c %d %lo %lu %lu %n", &e.kind, &e.number, &mode, &uid, &gid, &used) != 5 ||
            used <= 0) {
            return false;
        }
        e.mode = static_cast<mode_t>(mode);
        e.uid = static_cast<uid_t>(uid);
        e.gid = static_cast<gid_t>(gid);
        e.path = line.substr(static_cast<size_t>(used));
        entries->push_back(e);
    }
    return true;
}

}  // namespace

std::vector<std::string> UPDTPlannedConfigPaths(const UPDTRun &run, bool configOnly)
{
    std::vector<std::string> out;
    size_t count = 0;
    const UPDTMigrationStep *steps = UPDTMigrationSteps(&count);
    for (size_t i = 0; i < count; ++i) {
        const UPDTMigrationStep &step = steps[i];
        if (step.gate != nullptr && !step.gate(run)) continue;
        if (configOnly && !UPDTRunsConfigOnly(step)) continue;
        for (const char *const *p = step.touches; p != nullptr && *p != nullptr; ++p) {
            for (std::string &path : Expand(*p)) {
                bool known = false;
                for (const std::string &have : out) known = known || have == path;
                if (!known) out.push_back(std::move(path));
            }
        }
    }
    return out;
}

bool UPDTSaveConfig(const UPDTRun &run, const std::vector<std::string> &paths, const std::string &tag)
{
    const std::string dir = SavedDir(run);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec || mkdir(dir.c_str(), 0700) != 0) {
        UPDT_LOG("fail to make [%s], errno = %d", dir.c_str(), ec ? ec.value() : errno);
        return false;
    }
    std::string list = "tag " + tag + "\n";
    int number = 0;
    for (const std::string &path : paths) {
        struct stat st{};
        char kind = 'A';
        std::string bytes;
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                kind = 'F';
                if (!ReadWhole(path, &bytes)) {
                    UPDT_LOG("fail to read [%s], errno = %d", path.c_str(), errno);
                    return false;
                }
            } else if (S_ISLNK(st.st_mode)) {
                kind = 'L';
                std::string target(4096, '\0');
                const ssize_t n = readlink(path.c_str(), target.data(), target.size());
                if (n < 0 || static_cast<size_t>(n) >= target.size()) {
                    UPDT_LOG("fail to read the link [%s], errno = %d", path.c_str(), errno);
                    return false;
                }
                bytes.assign(target.data(), static_cast<size_t>(n));
            } else {
                continue;  // a folder or a device: the steps change files
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            UPDT_LOG("fail to stat [%s], errno = %d", path.c_str(), errno);
            return false;
        }
        ++number;
        if (kind != 'A' && !UPDTWriteFileDurably(dir + "/" + std::to_string(number), bytes.data(), bytes.size())) {
            UPDT_LOG("fail to save [%s], errno = %d", path.c_str(), errno);
            return false;
        }
        char head[96];
        std::snprintf(head, sizeof head, "%c %d %lo %lu %lu ", kind, number, static_cast<unsigned long>(st.st_mode & 07777),
                      static_cast<unsigned long>(st.st_uid), static_cast<unsigned long>(st.st_gid));
        list += head + path + "\n";
        // The folders a step would make for a file that is not there yet
        // (kind 'D', after the file: put back in list order, the file goes
        // first and its emptied folders after it).
        if (kind == 'A') {
            for (std::string folder = ParentOf(path); !folder.empty() && folder != "/"; folder = ParentOf(folder)) {
                if (lstat(folder.c_str(), &st) == 0) break;
                if (errno != ENOENT) {
                    UPDT_LOG("fail to stat [%s], errno = %d", folder.c_str(), errno);
                    return false;
                }
                list += "D 0 0 0 0 " + folder + "\n";
            }
        }
    }
    if (!UPDTSyncDirectory(run.gszWorkDir) || !UPDTWriteFileDurably(dir + "/" + kList, list.data(), list.size())) {
        UPDT_LOG("fail to save the configuration list, errno = %d", errno);
        return false;
    }
    return true;
}

bool UPDTSavedConfigPending(const UPDTRun &run, const std::string &tag)
{
    std::string saved;
    std::vector<Entry> entries;
    return ReadList(run, &saved, &entries) && saved == tag;
}

bool UPDTRestoreConfig(const UPDTRun &run)
{
    std::string tag;
    std::vector<Entry> entries;
    if (!ReadList(run, &tag, &entries)) {
        UPDT_LOG("no whole saved configuration in [%s]", SavedDir(run).c_str());
        return false;
    }
    bool whole = true;
    for (const Entry &e : entries) {
        bool ok = true;
        if (e.kind == 'A') {
            ok = RemoveIfThere(e.path);
        } else if (e.kind == 'D') {
            ok = RemoveFolderIfEmpty(e.path);
        } else {
            std::string bytes;
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(e.path).parent_path(), ec);
            ok = ReadWhole(SavedDir(run) + "/" + std::to_string(e.number), &bytes) &&
                 (e.kind == 'F' ? PutBackFile(e.path, bytes, e.mode, e.uid, e.gid) : PutBackLink(e.path, bytes));
        }
        if (!ok) {
            UPDT_LOG("fail to put back [%s], errno = %d", e.path.c_str(), errno);
            whole = false;
        }
    }
    return whole;
}

void UPDTRemoveSavedConfig(const UPDTRun &run)
{
    const std::string dir = SavedDir(run);
    if (unlink((dir + "/" + kList).c_str()) == 0) UPDTSyncDirectory(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    UPDTSyncDirectory(run.gszWorkDir);
}
