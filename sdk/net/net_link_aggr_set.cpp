// Builds, changes and dissolves a bond through the interface files, with
// networking stopped around the change.
//
// A change rewrites several interface files in turn (the bond's, each
// port's, their ".saved" copies); a failure half-way must not leave the box
// with half a bond, or with none where it had one. So every file the change
// may touch is read before anything changes, and any failure puts exactly
// those files back, the bond's own included. Networking is started again
// whatever happened once it was stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "../file/file_safe_rewrite.h"
#include "net_internal.h"
#include "owner/owner.h"
#include "slib/durable.h"
#include "slib/file.h"
#include "slib/net.h"
#include "slib/process.h"
#include "slib/szlist.h"
#include "slib_module.h"

namespace {

constexpr char kScriptsDir[] = "/etc/sysconfig/network-scripts";
constexpr char kSavedSuffix[] = ".saved";
constexpr char kLineFormat[] = "%s=%s\n";

// BONDING_OPTS of each mode, quotes included (they are part of the value).
const char *BondingOptions(int mode)
{
    switch (mode) {
    case VEMONET_LINKAGGR_8023AD:
        return "\"mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast\"";
    case VEMONET_LINKAGGR_ALB:
        return "\"mode=balance-alb use_carrier=0 miimon=100 updelay=100\"";
    case VEMONET_LINKAGGR_ACTIVE_BACKUP:
        return "\"mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0\"";
    default:
        return nullptr;
    }
}

struct HashFree {
    void operator()(SLIBSZHASH *p) const noexcept { SLIBSzHashFree(p); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFree>;

// The keys one rewrite of an interface file sets and removes.
class KeyEdit {
public:
    KeyEdit() : set_(SLIBSzHashAlloc(SLIB_SZ_MIN_BLOCK)), remove_(SLIBSzHashAlloc(SLIB_SZ_MIN_BLOCK)) {}

    void Set(const char *key, const char *value) { ok_ = ok_ && Put(set_, key, value); }
    void Remove(const char *key) { ok_ = ok_ && Put(remove_, key, ""); }

    // Writes the file; false with the library code set.
    bool Apply(const std::string &path)
    {
        if (!set_ || !remove_ || !ok_) {
            SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
            return false;
        }
        return SLIBFileSetKeys(path.c_str(), set_.get(), remove_.get(), kLineFormat) >= 0;
    }

private:
    static bool Put(UniqueHash &hash, const char *key, const char *value)
    {
        if (!hash) return false;
        PSLIBSZHASH p = hash.release();
        const int rc = SLIBSzHashSetValue(&p, key, value);
        hash.reset(p);
        return rc >= 0;
    }

    UniqueHash set_;
    UniqueHash remove_;
    bool ok_ = true;
};

// BOOTPROTO stays when it is "static" or "dhcp" (any case, quoted or not);
// anything else, or none, becomes "dhcp".
void KeepOrDhcp(const std::string &path, KeyEdit &edit)
{
    char value[64] = {};
    const int found = SLIBFileGetKeyValue(path.c_str(), "BOOTPROTO", value, sizeof value, 0);
    std::string text = found > 0 && static_cast<size_t>(found) <= sizeof value ? value : "";
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (strcasecmp(text.c_str(), "static") != 0 && strcasecmp(text.c_str(), "dhcp") != 0) {
        edit.Set("BOOTPROTO", "dhcp");
    }
}

// What one path held: nothing, a regular file, or something a bond change
// must not touch.
struct FileState {
    enum class Kind { kMissing, kFile, kOther } kind = Kind::kMissing;
    std::string bytes;
    mode_t mode = 0;

    bool operator==(const FileState &o) const { return kind == o.kind && bytes == o.bytes && mode == o.mode; }
};

// Reads path as it is now. False (library code set) when an existing file
// cannot be read.
bool ReadState(const std::string &path, FileState &state)
{
    state = FileState{};
    const owner::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return true;
        state.kind = FileState::Kind::kOther;
        return true;
    }
    struct stat st{};
    if (fstat(fd.get(), &st) != 0) {
        SLIB_ERR_SET(SLIB_ERR_STAT);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        state.kind = FileState::Kind::kOther;
        return true;
    }
    state.kind = FileState::Kind::kFile;
    state.mode = st.st_mode & 07777;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SLIB_ERR_SET(SLIB_ERR_READ);
            return false;
        }
        if (n == 0) return true;
        state.bytes.append(buf, static_cast<size_t>(n));
    }
}

// Replaces path with bytes durably: a temporary file next to it, synced and
// renamed over it, the directory synced. An existing file keeps its owner
// and mode, a new one gets 0644.
bool WriteDurably(const std::string &path, const std::string &bytes)
{
    slib_file::SafeRewrite rw;
    if (rw.OpenSource(path.c_str(), true) < 0 || rw.CreateTemp() < 0) return false;
    if (!bytes.empty() && rw.Write(bytes) < 0) return false;
    return rw.Commit() == 0;
}

// Copies one interface file over another, without a shell: a name never
// reaches a command line.
bool CopyFile(const std::string &from, const std::string &to)
{
    FileState source;
    if (!ReadState(from, source)) return false;
    if (source.kind != FileState::Kind::kFile) {
        SLIB_ERR_SET(SLIB_ERR_OPEN);
        return false;
    }
    return WriteDurably(to, source.bytes);
}

bool RemoveFile(const std::string &path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        SLIB_ERR_SET(SLIB_ERR_REMOVE);
        return false;
    }
    return true;
}

// The files a change may touch, as they were before it.
class Snapshot {
public:
    // False (library code set) when one of them cannot be read, or is not a
    // plain file: its state could not be brought back exactly.
    bool Take(const std::vector<std::string> &paths)
    {
        for (const std::string &path : paths) {
            if (std::any_of(files_.begin(), files_.end(), [&](const auto &f) { return f.first == path; })) continue;
            FileState state;
            if (!ReadState(path, state)) return false;
            if (state.kind == FileState::Kind::kOther) {
                SLIB_LOG("Interface file [%s] is not a regular file", path.c_str());
                SLIB_ERR_SET(SLIB_ERR_OPEN);
                return false;
            }
            files_.emplace_back(path, std::move(state));
        }
        return true;
    }

    // Puts every file back as it was; those that are unchanged stay as they
    // are. Goes on past a failure so as to bring back all it can.
    bool Restore() const
    {
        bool ok = true;
        for (const auto &[path, before] : files_) {
            FileState now;
            if (ReadState(path, now) && now == before) continue;
            bool done = false;
            if (before.kind == FileState::Kind::kMissing) {
                done = RemoveFile(path);
            } else {
                done = WriteDurably(path, before.bytes);
                struct stat st{};
                if (done && stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != before.mode) {
                    done = chmod(path.c_str(), before.mode) == 0 && slib::SyncFile(path.c_str());
                }
            }
            if (!done) {
                SLIB_LOG("Failed to restore [%s]", path.c_str());
                ok = false;
            }
        }
        return ok;
    }

private:
    std::vector<std::pair<std::string, FileState>> files_;
};

// One port's interface file, as a member of bond (or released when bond is
// null). Its ".saved" copy is written first; a port without an interface
// file has nothing to save.
bool WriteSlave(const char *slave, const char *bond)
{
    const std::string path = slib::net::InterfaceFile(slave);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && !CopyFile(path, path + kSavedSuffix)) return false;
    KeyEdit edit;
    edit.Set("DEVICE", slave);
    if (bond != nullptr) {
        edit.Set("BOOTPROTO", "none");
        edit.Set("USERCTL", "no");
        edit.Set("MASTER", bond);
        edit.Set("SLAVE", "yes");
        for (const char *key : {"IPADDR", "NETMASK", "NETWORK", "BROADCAST"}) edit.Remove(key);
    } else {
        KeepOrDhcp(path, edit);
        for (const char *key : {"USERCTL", "BONDING_OPTS", "MASTER", "SLAVE"}) edit.Remove(key);
    }
    return edit.Apply(path);
}

// The bond's file from its first port's (which brings the address settings
// along), then each port as a member.
bool Build(const VEMONETLINKAGGR &bond)
{
    const std::string path = slib::net::InterfaceFile(bond.szName);
    if (!CopyFile(slib::net::InterfaceFile(bond.szSlaves[0]), path)) return false;
    KeyEdit edit;
    KeepOrDhcp(path, edit);
    edit.Set("DEVICE", bond.szName);
    edit.Set("ONBOOT", "yes");
    edit.Set("USERCTL", "no");
    edit.Set("BONDING_OPTS", BondingOptions(bond.mode));
    edit.Remove("MASTER");
    edit.Remove("SLAVE");
    if (!edit.Apply(path)) return false;
    for (int i = 0; i < bond.slaveCount; ++i) {
        if (!WriteSlave(bond.szSlaves[i], bond.szName)) return false;
    }
    for (int i = 0; i < bond.slaveCount; ++i) {
        if (!RemoveFile(slib::net::InterfaceFile(bond.szSlaves[i]) + kSavedSuffix)) return false;
    }
    return true;
}

// The first port takes the bond's address settings back, every port is
// released, and the bond's file goes. The ports' ".saved" copies stay.
bool Dissolve(const VEMONETLINKAGGR &bond)
{
    const std::string path = slib::net::InterfaceFile(bond.szName);
    if (!CopyFile(path, slib::net::InterfaceFile(bond.szSlaves[0]))) return false;
    for (int i = 0; i < bond.slaveCount; ++i) {
        if (!WriteSlave(bond.szSlaves[i], nullptr)) return false;
    }
    return RemoveFile(path);
}

// "/etc/rc.network stop|start", without a shell, its output discarded.
void RunNetworkScript(const char *action)
{
    const char *const argv[] = {"/etc/rc.network", action, nullptr};
    slib::ProgramOptions options;
    options.stdio = slib::ProgramStdio::kOutputToNull;
    options.closeLockFiles = true;
    const slib::ProgramResult r = slib::RunProgram(argv[0], argv, options);
    if (r.outcome != slib::ProgramResult::Outcome::kWaited || !WIFEXITED(r.waitStatus) ||
        WEXITSTATUS(r.waitStatus) != 0) {
        SLIB_LOG("Failed to run [/etc/rc.network %s](%d)", action,
                 r.outcome == slib::ProgramResult::Outcome::kWaited ? r.waitStatus : -1);
    }
}

// Names within the count are interface names, none twice, none the bond's.
bool ValidSlaves(const VEMONETLINKAGGR &bond)
{
    if (bond.slaveCount < 0 || bond.slaveCount > VEMONET_MAX_SLAVES) return false;
    for (int i = 0; i < bond.slaveCount; ++i) {
        const char *name = bond.szSlaves[i];
        if (strnlen(name, sizeof bond.szSlaves[i]) == sizeof bond.szSlaves[i]) return false;
        if (!slib::net::IsInterfaceName(name) || std::strcmp(name, bond.szName) == 0) return false;
        for (int j = 0; j < i; ++j) {
            if (std::strcmp(name, bond.szSlaves[j]) == 0) return false;
        }
    }
    return true;
}

void AddPaths(const VEMONETLINKAGGR &bond, std::vector<std::string> &paths)
{
    for (int i = 0; i < bond.slaveCount; ++i) {
        const std::string path = slib::net::InterfaceFile(bond.szSlaves[i]);
        paths.push_back(path);
        paths.push_back(path + kSavedSuffix);
    }
}

}  // namespace

extern "C" int VEMONetLinkAggrSet(const VEMONETLINKAGGR *pAggr)
{
    if (pAggr == nullptr || pAggr->mode < 0 || pAggr->mode > VEMONET_LINKAGGR_ACTIVE_BACKUP ||
        strnlen(pAggr->szName, sizeof pAggr->szName) == sizeof pAggr->szName ||
        !slib::net::IsInterfaceName(pAggr->szName) || !ValidSlaves(*pAggr)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    VEMONETLINKAGGR current;
    const bool currentRead = VEMONetLinkAggrGet(pAggr->szName, &current) == 0;
    if (currentRead && std::memcmp(&current, pAggr, sizeof current) == 0) return 0;
    // The live names come from the driver; they reach file names just as
    // the caller's do.
    if (currentRead && !ValidSlaves(current)) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }

    VEMONETLINKAGGR wanted = *pAggr;
    if (wanted.mode == VEMONET_LINKAGGR_NONE && wanted.slaveCount == 0 && currentRead) {
        std::memcpy(wanted.szSlaves, current.szSlaves, sizeof wanted.szSlaves);
        wanted.slaveCount = current.slaveCount;
    }
    // No ports now and none wanted: there is no bond to dissolve.
    if (wanted.mode == VEMONET_LINKAGGR_NONE && wanted.slaveCount == 0) return 0;
    if (wanted.mode != VEMONET_LINKAGGR_NONE && wanted.slaveCount < 2) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const bool dissolveFirst = wanted.mode != VEMONET_LINKAGGR_NONE && currentRead && current.slaveCount > 0;

    std::vector<std::string> paths{slib::net::InterfaceFile(wanted.szName)};
    if (currentRead) AddPaths(current, paths);
    AddPaths(wanted, paths);
    Snapshot before;
    if (!before.Take(paths)) return -1;

    RunNetworkScript("stop");
    bool ok = false;
    if (wanted.mode != VEMONET_LINKAGGR_NONE) {
        ok = (!dissolveFirst || Dissolve(current)) && Build(wanted);
    } else {
        ok = Dissolve(wanted);
    }
    if (!ok) {
        const unsigned code = SLIBErrGet();
        SLIB_LOG("Failed to set bond [%s] to mode %d(0x%04X)", wanted.szName, wanted.mode, code);
        // The cause stays the failure the caller sees, whatever the restore
        // runs into.
        if (!before.Restore()) SLIBErrSetCode(code);
    }
    // Removed copies and bond files last only with their directory.
    if (!slib::SyncDirectory(kScriptsDir)) SLIB_LOG("Failed to sync [%s]", kScriptsDir);
    RunNetworkScript("start");
    return ok ? 0 : -1;
}
