/*
 * Takes the state of the root's writable trees before a run and writes back their durable image
 * after a run cut by power loss, everything keyed by store::KeyAt. When the settings ask for it,
 * PowerOnFiles clears the old store, then PowerOnWalk writes each folder's listing to "<key>.dir"
 * in the power-on folder and leaves an empty mark per regular file; the lock file comes last.
 * ApplyPowerCut runs Rebuild: Load reads the power-on and synced listings and indexes the files
 * the run left, then Tree builds each tree's image in a stage folder and swaps it in for the live
 * children. A file's bytes come from its synced copy, its saved copy or the untouched live file,
 * in that order. The trees file carries the extra /usr trees from power-on to the cut.
 */
#include "power.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "owner/owner.h"
#include "shim/config.h"
#include "shim/power_store.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

namespace store = vemosim::power;

// Plain concatenation, so inside starts with '/': root "/r" and "/etc" give "/r/etc".
std::string Host(const std::string &root, const char *inside)
{
    return root + inside;
}

// Reads errno when called, so each caller calls it right after the system call that failed.
std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// The store's key of the file at path (not following a link), and its
// type and attributes in *st; empty when it cannot be looked at.
std::string KeyOf(const std::string &path, struct stat *st)
{
    char key[store::kKeySize];
    return store::KeyAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, st, key, sizeof key) ? key : "";
}

// Each byte store::Escaped picks becomes "\x" and two upper-case hex digits, which Unescape turns
// back, so a name stays one whitespace-free field of its listing line.
std::string Escape(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (store::Escaped(u)) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// "\x" plus two hex digits becomes one byte, and i skips all four characters (the += 3 and the
// loop's ++i); any other backslash is kept: "a\x41b" gives "aAb".
std::string Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// 'o' covers sockets and device nodes, which Build does not recreate.
char TypeOf(mode_t mode)
{
    return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : S_ISFIFO(mode) ? 'p' : 'o';
}

// mode is the whole st_mode, type bits included; SetAttributes masks them off.
struct Attributes {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// One child line of a listing: target is set only for a link, key names the child's store files
// and, for a folder, its own listing.
struct Entry {
    char type = 'o';
    std::string key;
    Attributes attributes;
    std::string name;
    std::string target;
};

// A "<key>.dir" file: own is its head line ". MODE UID GID", entries its children.
struct Listing {
    Attributes own;
    std::vector<Entry> entries;
};

// The head is ". MODE UID GID", each later line "TYPE KEY MODE UID GID NAME [TARGET]", with MODE
// in octal; false only when the file cannot be opened or is empty.
bool ReadListing(const std::string &path, Listing *out)
{
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    {
        std::istringstream head(line);
        std::string dot;
        unsigned mode = 0, uid = 0, gid = 0;
        head >> dot >> std::oct >> mode >> std::dec >> uid >> gid;
        out->own = {static_cast<mode_t>(mode), static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Entry e;
        unsigned mode = 0, uid = 0, gid = 0;
        std::string name, target;
        fields >> e.type >> e.key >> std::oct >> mode >> std::dec >> uid >> gid >> name >> target;
        // A line without a target leaves the stream failed but the name read, so it is kept with
        // an empty target; lines that fail before the name are skipped.
        if (!fields && name.empty()) continue;
        e.attributes = {static_cast<mode_t>(mode), static_cast<uid_t>(uid), static_cast<gid_t>(gid)};
        e.name = Unescape(name);
        e.target = Unescape(target);
        out->entries.push_back(std::move(e));
    }
    return true;
}

// The folders of root/usr that this machine's /usr lacks: the runner binds
// them into the appliance writable (sandbox.cpp), so they are trees of
// their own.
std::vector<std::string> ExtraTrees(const std::string &root)
{
    std::vector<std::string> trees;
    std::error_code ec;
    if (!fs::is_directory(root + "/usr", ec)) return trees;
    for (const auto &e : fs::directory_iterator(root + "/usr", ec)) {
        const std::string name = e.path().filename().string();
        // Only real folders, not links, and only names missing from this machine's /usr:
        // root/usr/vemo without /usr/vemo gives "/usr/vemo".
        if (e.is_directory(ec) && !e.is_symlink(ec) && !fs::exists("/usr/" + name, ec)) trees.push_back("/usr/" + name);
    }
    return trees;
}

// ---- Power-on ----

class PowerOnWalk {
public:
    // root_ is a reference: the caller's string must outlive the walk.
    explicit PowerOnWalk(const std::string &root) : root_(root) {}

    // Lists one folder, marks its regular files, writes the listing, and only then recurses, so
    // one directory handle is open at a time whatever the depth.
    std::string Folder(const std::string &inside)
    {
        // "/" maps to root itself, so children become "/name" rather than "//name".
        const std::string host = root_ + (inside == "/" ? "" : inside);
        struct stat st{};
        const std::string key = KeyOf(host, &st);
        if (key.empty()) return Errno("stat " + host);
        owner::UniqueDir dir(::opendir(host.c_str()));
        if (!dir) return Errno("list " + host);
        std::string listing;
        char head[96];
        std::snprintf(head, sizeof head, ". %o %u %u\n", static_cast<unsigned>(st.st_mode),
                      static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
        listing += head;
        std::vector<std::string> folders;
        while (const dirent *e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = (inside == "/" ? "" : inside) + "/" + name;
            // Children outside the trees stay out of every listing, and Rebuild then leaves them
            // as they are.
            if (!InTrees(child)) continue;
            const std::string childHost = root_ + child;
            struct stat es{};
            const std::string childKey = KeyOf(childHost, &es);
            // A child whose key cannot be taken is left out of the listing and so out of the
            // durable image.
            if (childKey.empty()) continue;
            char fields[160];
            // Type, key, octal mode, uid and gid, then the escaped name and, for a link, the
            // escaped target: the fields ReadListing reads back.
            std::snprintf(fields, sizeof fields, "%c %s %o %u %u ", TypeOf(es.st_mode), childKey.c_str(),
                          static_cast<unsigned>(es.st_mode), static_cast<unsigned>(es.st_uid),
                          static_cast<unsigned>(es.st_gid));
            listing += fields + Escape(name);
            if (S_ISLNK(es.st_mode)) {
                std::error_code ec;
                listing += " " + Escape(fs::read_symlink(childHost, ec).string());
            }
            listing += "\n";
            if (S_ISDIR(es.st_mode)) {
                folders.push_back(child);
            } else if (S_ISREG(es.st_mode)) {
                // The mark that makes the library save the file's bytes
                // before a program first changes or removes it.
                const std::string mark = Host(root_, store::kPowerOnDir) + "/" + childKey;
                // The mark is empty and closed at once; only its name, the file's key, matters.
                const owner::UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
                if (!fd) return Errno("mark " + childHost);
            }
        }
        dir.reset();
        const std::string path = Host(root_, store::kPowerOnDir) + "/" + key + ".dir";
        // Named by the folder's key, so Rebuild finds a folder's listing by key, whatever its
        // name.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << listing;
        if (!out.flush()) return "cannot write " + path;
        for (const std::string &f : folders) {
            if (std::string error = Folder(f); !error.empty()) return error;
        }
        return "";
    }

    // Set before Folder is called; InTrees reads it.
    std::vector<std::string> extra;

private:
    bool InTrees(const std::string &inside) const
    {
        if (store::InTopTree(inside.c_str())) return true;
        for (const std::string &t : extra) {
            // Matches only whole components: with "/usr/vemo", "/usr/vemo" and "/usr/vemo/x" are
            // in, "/usr/vemox" is not.
            if (inside.compare(0, t.size(), t) == 0 && (inside.size() == t.size() || inside[t.size()] == '/')) {
                return true;
            }
        }
        return false;
    }

    const std::string &root_;
};

// ---- The rebuild ----

class Rebuild {
public:
    // Holds root by reference, as PowerOnWalk does.
    explicit Rebuild(const std::string &root) : root_(root) {}

    // Fails only when a power-on listing cannot be read; synced listings that cannot be read are
    // skipped, and Find then falls back to the power-on one.
    std::string Load()
    {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(Host(root_, store::kPowerOnDir), ec)) {
            const std::string name = e.path().filename().string();
            // Skips the marks: only names ending in ".dir" with a key before it.
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".dir") != 0) continue;
            Listing l;
            if (!ReadListing(e.path().string(), &l)) return "cannot read " + e.path().string();
            // Each file's attributes as at power-on, by key; Build gives them back to files
            // rebuilt from saved or live bytes.
            for (const Entry &entry : l.entries) powerOnAttributes_[entry.key] = entry.attributes;
            powerOn_[name.substr(0, name.size() - 4)] = std::move(l);
        }
        // The files as the cut left them, by key: one found at power-on and
        // never changed still holds its bytes.
        for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::none, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string inside = it->path().string().substr(root_.size());
            // At the top level, only names in the top tree and /usr are entered, matching what the
            // walk listed.
            if (it.depth() == 0 && !store::InTopTree(inside.c_str()) && inside != "/usr") {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st{};
            const std::string key = KeyOf(it->path().string(), &st);
            // A key met under two names keeps the first path found.
            if (S_ISREG(st.st_mode) && !key.empty()) live_.emplace(key, it->path().string());
        }
        for (const auto &e : fs::directory_iterator(Host(root_, store::kSyncedDir), ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".dir") != 0) continue;
            Listing l;
            if (ReadListing(e.path().string(), &l)) synced_[name.substr(0, name.size() - 4)] = std::move(l);
        }
        return "";
    }

    // Replaces the children of the tree at inside ("/" or an extra tree)
    // by its durable image. Names outside the trees stay as they are.
    std::string Tree(const std::string &inside, int n)
    {
        const std::string host = root_ + (inside == "/" ? "" : inside);
        struct stat st{};
        const std::string key = KeyOf(host, &st);
        // A tree that is gone or not a folder is left as it is.
        if (key.empty() || !S_ISDIR(st.st_mode)) return "";
        const std::string work = root_ + "/.sim/powercut";
        // One stage and one trash folder per tree number, so the trees do not share them.
        const std::string stage = work + "/stage" + std::to_string(n);
        const std::string trash = work + "/trash" + std::to_string(n);
        std::error_code ec;
        fs::create_directories(stage, ec);
        fs::create_directories(trash, ec);
        if (ec) return "cannot make " + work + ": " + ec.message();
        // Marks the tree's own folder, so Build does not rebuild it inside itself when a listing
        // names it again.
        visited_.insert(key);
        const Listing *listing = Find(key);
        if (listing != nullptr) {
            for (const Entry &e : listing->entries) {
                if (!InTree(inside, e.name)) continue;
                // The whole image is built before any live child moves, so the live paths that
                // Build links from are still in place.
                if (std::string error = Build(stage + "/" + e.name, e); !error.empty()) return error;
            }
        }
        owner::UniqueDir dir(::opendir(host.c_str()));
        if (!dir) return Errno("list " + host);
        std::vector<std::string> live;
        while (const dirent *e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && InTree(inside, name)) live.push_back(name);
        }
        dir.reset();
        // The live children go to trash whole and only then does the stage move in, so no name is
        // in both at once.
        for (const std::string &name : live) {
            if (::rename((host + "/" + name).c_str(), (trash + "/" + name).c_str()) != 0) return Errno("move " + name);
        }
        for (const auto &e : fs::directory_iterator(stage, ec)) {
            const std::string name = e.path().filename().string();
            if (::rename(e.path().c_str(), (host + "/" + name).c_str()) != 0) return Errno("move " + name);
        }
        // Bytes still linked from the new tree survive the removal of trash; the rest of the run's
        // changes go.
        fs::remove_all(trash, ec);
        fs::remove_all(stage, ec);
        if (ec) return "cannot remove " + trash + ": " + ec.message();
        return "";
    }

private:
    // The durable entries of a folder: as last synced, else as at power-on.
    const Listing *Find(const std::string &key) const
    {
        if (const auto s = synced_.find(key); s != synced_.end()) return &s->second;
        if (const auto p = powerOn_.find(key); p != powerOn_.end()) return &p->second;
        return nullptr;
    }

    // Only "/" is filtered; every child of an extra tree belongs to it.
    static bool InTree(const std::string &inside, const std::string &name)
    {
        return inside != "/" || store::InTopTree(("/" + name).c_str());
    }

    std::string StorePath(const char *dir, const std::string &key) const { return Host(root_, dir) + "/" + key; }

    // lstat, so a link that points nowhere still counts as existing.
    static bool Exists(const std::string &path)
    {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0;
    }

    // Owner before mode, since a change of owner may clear set-user-ID and set-group-ID bits that
    // chmod then sets again; chmod would follow a link, so links get only lchown.
    static std::string SetAttributes(const std::string &path, const Attributes &a)
    {
        if (::lchown(path.c_str(), a.uid, a.gid) != 0) return Errno("chown " + path);
        if (!S_ISLNK(a.mode) && ::chmod(path.c_str(), a.mode & 07777) != 0) return Errno("chmod " + path);
        return "";
    }

    // Falls back to the listing's attributes for a key with no power-on entry.
    Attributes PowerOnAttributes(const Entry &e) const
    {
        const auto found = powerOnAttributes_.find(e.key);
        return found != powerOnAttributes_.end() ? found->second : e.attributes;
    }

    std::string Build(const std::string &path, const Entry &e)
    {
        switch (e.type) {
        case 'd': {
            // A folder found a second time (renamed into a synced folder,
            // its old parent not synced) shows once, where first found.
            if (!visited_.insert(e.key).second) return "";
            // Made 0700 so its children can be created; its real mode comes after them, so a
            // read-only folder still gets filled.
            if (::mkdir(path.c_str(), 0700) != 0) return Errno("mkdir " + path);
            const Listing *listing = Find(e.key);
            if (listing != nullptr) {
                for (const Entry &child : listing->entries) {
                    if (std::string error = Build(path + "/" + child.name, child); !error.empty()) return error;
                }
            }
            // The folder's own listing head wins over the line its parent has for it.
            return SetAttributes(path, listing != nullptr ? listing->own : e.attributes);
        }
        case 'f': {
            // A second name of a file already built becomes a hard link to the first, so the names
            // keep sharing one file.
            if (const auto s = staged_.find(e.key); s != staged_.end()) {
                if (::link(s->second.c_str(), path.c_str()) != 0) return Errno("link " + path);
                return "";
            }
            // Recorded before the bytes are chosen, so every later name of the key links here.
            staged_[e.key] = path;
            const std::string synced = StorePath(store::kSyncedDir, e.key);
            const std::string saved = StorePath(store::kSavedDir, e.key);
            const std::string found = StorePath(store::kPowerOnDir, e.key);
            // Synced: the bytes and attributes of its last sync.
            if (Exists(synced)) {
                // The synced copy keeps its own attributes, so none are set afterwards.
                return ::link(synced.c_str(), path.c_str()) == 0 ? "" : Errno("link " + path);
            }
            // Found at power-on, never synced: what it had then, saved
            // before a program changed or removed it, or still in the file.
            if (Exists(saved)) {
                if (::link(saved.c_str(), path.c_str()) != 0) return Errno("link " + path);
                return SetAttributes(path, PowerOnAttributes(e));
            }
            // A mark but no saved copy means the file was there at power-on and never changed or
            // removed, so its live bytes are still those of power-on.
            if (const auto live = live_.find(e.key); Exists(found) && live != live_.end()) {
                if (::link(live->second.c_str(), path.c_str()) != 0) return Errno("link " + path);
                return SetAttributes(path, PowerOnAttributes(e));
            }
            // Made in the run, never synced: its name is durable, its bytes not.
            const owner::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!fd) return Errno("create " + path);
            return SetAttributes(path, e.attributes);
        }
        case 'l':
            // The target is written as listed and not checked to exist.
            if (::symlink(e.target.c_str(), path.c_str()) != 0) return Errno("symlink " + path);
            return SetAttributes(path, e.attributes);
        case 'p':
            if (::mkfifo(path.c_str(), 0600) != 0) return Errno("mkfifo " + path);
            return SetAttributes(path, e.attributes);
        default:
            // Sockets and device nodes live no longer than the run.
            return "";
        }
    }

    // Maps by store key: listings at power-on and as last synced, power-on attributes, the first
    // stage path of each built file, the path each file had when the run ended, and the folders
    // already built.
    const std::string &root_;
    std::map<std::string, Listing> powerOn_;
    std::map<std::string, Listing> synced_;
    std::map<std::string, Attributes> powerOnAttributes_;
    std::map<std::string, std::string> staged_;
    std::map<std::string, std::string> live_;
    std::set<std::string> visited_;
};

// One extra tree per line, as PowerOnFiles wrote them; with no trees file there are none and only
// "/" is rebuilt.
std::vector<std::string> ReadTrees(const std::string &root)
{
    std::vector<std::string> trees;
    std::ifstream in(Host(root, store::kTreesPath));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) trees.push_back(line);
    }
    return trees;
}

}  // namespace

std::string PowerOnFiles(const std::string &root)
{
    std::error_code ec;
    // An unapplied cut is applied while its store still exists; the clearing below would lose it.
    if (fs::exists(Host(root, store::kCutPath), ec)) {
        if (std::string error = ApplyPowerCut(root); !error.empty()) return error;
    }
    // Cleared on every power-on, recording or not, so nothing from an earlier run is taken for
    // this one.
    fs::remove_all(Host(root, store::kStoreDir), ec);
    fs::remove(Host(root, store::kJournalPath), ec);
    if (ec) return "cannot clear " + Host(root, store::kStoreDir) + ": " + ec.message();
    const auto settings = std::make_unique<vemosim::Config>();
    // Without settings or a request for the recording, the run has no store, and that is success.
    if (!settings->Load((root + vemosim::kConfigPath).c_str()) || !store::RecordingAsked(*settings)) return "";

    for (const char *dir : {store::kPowerOnDir, store::kSavedDir, store::kSyncedDir}) {
        fs::create_directories(Host(root, dir), ec);
        if (ec) return "cannot make " + Host(root, dir) + ": " + ec.message();
    }
    PowerOnWalk walk(root);
    walk.extra = ExtraTrees(root);
    {
        // The trees file and an empty journal exist before the walk, so a cut in this run finds
        // both.
        std::ofstream trees(Host(root, store::kTreesPath), std::ios::trunc);
        for (const std::string &t : walk.extra) trees << t << "\n";
        std::ofstream journal(Host(root, store::kJournalPath), std::ios::trunc);
        if (!trees.flush() || !journal.flush()) return "cannot write " + Host(root, store::kTreesPath);
    }
    // "/" first, then each extra tree, all into the same power-on folder.
    if (std::string error = walk.Folder("/"); !error.empty()) return error;
    for (const std::string &t : walk.extra) {
        if (std::string error = walk.Folder(t); !error.empty()) return error;
    }
    // Last: the library records only in a run whose store is complete.
    std::ofstream lock(Host(root, store::kLockPath), std::ios::binary | std::ios::trunc);
    lock.write("\0\0\0\0\0\0\0\0", 8);
    return lock.flush() ? "" : "cannot write " + Host(root, store::kLockPath);
}

std::string PowerOffFiles(const std::string &root, bool *cut)
{
    std::error_code ec;
    const bool wasCut = fs::exists(Host(root, store::kCutPath), ec);
    if (cut != nullptr) *cut = wasCut;
    // ApplyPowerCut also clears the store.
    if (wasCut) return ApplyPowerCut(root);
    // The hard links of the power-on state go: the files' link counts are
    // theirs again.
    fs::remove_all(Host(root, store::kStoreDir), ec);
    return ec ? "cannot clear " + Host(root, store::kStoreDir) + ": " + ec.message() : "";
}

std::string ApplyPowerCut(const std::string &root)
{
    Rebuild rebuild(root);
    if (std::string error = rebuild.Load(); !error.empty()) return error;
    // The captured system log is the test's, not the appliance's: it stays.
    const std::string messages = root + store::kMessagesPath;
    const std::string keptMessages = root + "/.sim/messages.cut";
    std::error_code ec;
    fs::create_directories(root + "/.sim", ec);
    // The log moves out of the trees before the rebuild, so Tree neither replaces nor removes it;
    // a failed rename means there is none to restore.
    const bool hadMessages = ::rename(messages.c_str(), keptMessages.c_str()) == 0;
    // "/" is rebuilt first, as tree 0; the extra trees follow in the order they were written.
    std::vector<std::string> trees = {"/"};
    for (const std::string &t : ReadTrees(root)) trees.push_back(t);
    int n = 0;
    for (const std::string &t : trees) {
        if (std::string error = rebuild.Tree(t, n++); !error.empty()) return "power cut: " + error;
    }
    if (hadMessages) {
        fs::create_directories(fs::path(messages).parent_path(), ec);
        if (::rename(keptMessages.c_str(), messages.c_str()) != 0) return Errno("restore " + messages);
    }
    // The stage and trash folders are removed even when a tree left them behind.
    fs::remove_all(root + "/.sim/powercut", ec);
    fs::remove_all(Host(root, store::kStoreDir), ec);
    return ec ? "cannot clear " + Host(root, store::kStoreDir) + ": " + ec.message() : "";
}

// Lines as written to the journal, empty ones included; with no journal the list is empty.
std::vector<std::string> DurabilityPoints(const std::string &root)
{
    std::vector<std::string> points;
    std::ifstream in(Host(root, store::kJournalPath));
    std::string line;
    while (std::getline(in, line)) points.push_back(line);
    return points;
}

}  // namespace sim
