#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "flash.h"
#include "owner/owner.h"
#include "power.h"
#include "private_network.h"
#include "shim/config.h"

namespace fs = std::filesystem;

namespace sim {
namespace {

// Exit status of the setup processes when the sandbox could not be built.
constexpr int kSetupFailed = 125;

using owner::UniqueFd;

// Setup steps run in forked children: report and leave with a status the
// parent recognises.
[[noreturn]] void Die(const std::string &what)
{
    std::fprintf(stderr, "appliance: %s: %s\n", what.c_str(), std::strerror(errno));
    _exit(kSetupFailed);
}

void Check(int rc, const std::string &what)
{
    if (rc != 0) Die(what);
}

void MakeDir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + path);
}

void MakeFile(const std::string &path)
{
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) Die("create " + path);
}

void Bind(const std::string &src, const std::string &dst, bool readOnly)
{
    Check(::mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr), "bind " + src);
    if (readOnly) {
        Check(::mount(nullptr, dst.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC, nullptr),
              "read-only " + dst);
    }
}

// dst shows the root's own files in front of this machine's (read-only).
void Overlay(const std::string &own, const std::string &host, const std::string &dst)
{
    const std::string opts = "lowerdir=" + own + ":" + host;
    Check(::mount("overlay", dst.c_str(), "overlay", MS_RDONLY, opts.c_str()), "overlay " + dst);
}

bool IsDir(const std::string &path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Directories that come from this machine, shadowed by the root's own files.
constexpr std::string_view kSystemDirs[] = {"bin", "sbin", "usr", "lib", "lib32", "lib64", "libx32"};
// Device nodes the programs inside may use; everything else in /dev is the root's.
constexpr const char *kHostDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};


// Builds the appliance's "/" at newRoot from the root's folders and this
// machine's system directories. Runs in the private mount namespace.
void BuildNewRoot(const std::string &root, const std::string &newRoot)
{
    Check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make mounts private");
    MakeDir(newRoot);
    // The appliance's "/" is the root itself, writable: a file a program
    // makes at the top ("/.NormalShutdown") lands in the root.
    Bind(root, newRoot, false);

    // System directories: the root's files in front of this machine's. Where
    // the root has no folder of that name, it gets this machine's link (the
    // root is a throwaway tree) or a read-only view of this machine's folder.
    for (auto nameView : kSystemDirs) {
        const std::string name(nameView);
        const std::string host = "/" + name;
        const std::string own = root + "/" + name;
        const std::string dst = newRoot + "/" + name;
        struct stat st{};
        if (::lstat(host.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode) && !IsDir(own)) {
            if (!Exists(own)) {
                char target[4096];
                const ssize_t n = ::readlink(host.c_str(), target, sizeof target - 1);
                if (n < 0) Die("readlink " + host);
                target[n] = '\0';
                Check(::symlink(target, own.c_str()), "symlink " + own);
            }
            continue;
        }
        const std::string hostReal = fs::canonical(host).string();
        if (IsDir(own)) {
            Overlay(own, hostReal, dst);
        } else {
            MakeDir(own);
            Bind(hostReal, dst, true);
        }
    }
    // Appliance folders under /usr that this machine lacks (/usr/vemo) stay writable.
    if (IsDir(root + "/usr")) {
        for (const auto &e : fs::directory_iterator(root + "/usr")) {
            const std::string name = e.path().filename().string();
            if (e.is_directory() && !Exists("/usr/" + name)) {
                Bind(e.path().string(), newRoot + "/usr/" + name, false);
            }
        }
    }

    // A few of this machine's device nodes; the rest of /dev is the root's.
    const std::string dev = newRoot + "/dev";
    MakeDir(dev);
    for (const char *node : kHostDevices) {
        const std::string dst = dev + "/" + node;
        if (!Exists(dst)) MakeFile(dst);
        Bind(std::string("/dev/") + node, dst, false);
    }
    MakeDir(dev + "/shm");
    Check(::mount("tmpfs", (dev + "/shm").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"), "tmpfs /dev/shm");
    MakeDir(newRoot + "/proc");
}

// The root's own settings (see shim/config.h), read from outside.
vemosim::Config &RootSettings(const std::string &root)
{
    static vemosim::Config settings;
    settings.Load((root + vemosim::kConfigPath).c_str());
    return settings;
}

// The appliance kernel's hardware version is a file of /proc/sys/kernel,
// which no file can be added to: a tmpfs takes the folder's place, every
// original entry is bound back into it (read-only: the appliance may not
// change this machine's kernel settings), and the hardware version joins
// them. Programs read it as a real file, whatever way they open it.
void AddHardwareVersion(const std::string &procRoot, const std::string &hwVersion)
{
    const std::string kernel = procRoot + "/sys/kernel";
    UniqueFd dirFd(::open(kernel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) Die("open " + kernel);
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    {
        UniqueFd listed(::dup(dirFd.get()));
        const owner::UniqueDir dir(listed ? ::fdopendir(listed.get()) : nullptr);
        if (!dir) Die("list " + kernel);
        listed.release();  // the directory stream's now
        while (const dirent *e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            entries.emplace_back(name, e->d_type == DT_DIR);
        }
    }

    Check(::mount("tmpfs", kernel.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555"),
          "tmpfs " + kernel);
    const std::string hidden = "/proc/self/fd/" + std::to_string(dirFd.get()) + "/";
    for (const auto &[name, isDir] : entries) {
        const std::string dst = kernel + "/" + name;
        if (isDir) {
            MakeDir(dst);
        } else {
            MakeFile(dst);
        }
        Bind(hidden + name, dst, true);
    }
    const std::string versionFile = kernel + "/vemo_hw_version";
    UniqueFd fd(::open(versionFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
    const std::string line = hwVersion + "\n";
    if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        Die("write " + versionFile);
    }
    // A file still open for writing would keep the remount from going read-only.
    fd.reset();
    dirFd.reset();
    Check(::mount(nullptr, kernel.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr),
          "read-only " + kernel);
}

// The boot clock of the appliance starts at S: a program that reads
// CLOCK_BOOTTIME sees S and the time the run has taken since. What the
// programs ask (sysinfo, /proc/uptime) stays at S: the preloaded library and
// the file bound over /proc/uptime answer from the root's uptime file.
void SetUptime(long seconds)
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const long long nowNs = now.tv_sec * 1000000000LL + now.tv_nsec;
    const long long offNs = seconds * 1000000000LL - nowNs;
    long offSec = static_cast<long>(offNs / 1000000000LL);
    long offNsec = static_cast<long>(offNs % 1000000000LL);
    if (offNsec < 0) {
        offSec -= 1;
        offNsec += 1000000000L;
    }
    if (::unshare(CLONE_NEWTIME) != 0) Die("time namespace");
    owner::UniqueFile f(std::fopen("/proc/self/timens_offsets", "w"));
    if (!f) Die("timens_offsets");
    std::fprintf(f.get(), "boottime %ld %ld\n", offSec, offNsec);
    // The offsets are written, and checked by the kernel, when the stream is flushed.
    if (!owner::CloseFile(f)) Die("set uptime");
}

// Writes the run's uptime file, or removes the one an earlier run left.
std::string PrepareUptime(const std::string &root, const std::optional<long> &seconds)
{
    const std::string path = root + vemosim::kUptimePath;
    if (!seconds) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return "cannot remove " + path + ": " + std::strerror(errno);
        }
        return "";
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    // The form of /proc/uptime: seconds since boot, then the idle time.
    const std::string text = std::to_string(*seconds) + ".00 0.00\n";
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return "cannot write " + path + ": " + std::strerror(errno);
    }
    return "";
}

std::vector<char *> CStrings(std::vector<std::string> &v)
{
    std::vector<char *> out;
    for (auto &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An appliance that shares this machine's network may look at it but never
// change it: an update that lowers eth0 for jumbo frames, or a network
// script, must not reach this machine's own interfaces. Without
// CAP_NET_ADMIN (gone from the bounding set, so from every program started
// inside, and from this process's own sets) every such change fails with
// EPERM.
void DropNetworkAdministration()
{
    if (::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) != 0 && errno != EINVAL) Die("drop CAP_NET_ADMIN");
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) Die("capget");
    const unsigned word = CAP_TO_INDEX(CAP_NET_ADMIN);
    const unsigned bit = CAP_TO_MASK(CAP_NET_ADMIN);
    data[word].effective &= ~bit;
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    if (::syscall(SYS_capset, &header, data) != 0) Die("capset");
}

// The process tree inside: this process (still outside the PID namespace)
// builds the mounts, its child is the namespace's init, and init's child
// enters the root and runs the payload.
[[noreturn]] void EnterSandbox(const std::string &root, const RunOptions &options,
                               const std::function<int()> &payload)
{
    const std::string newRoot = root + "/.sim/newroot";
    const vemosim::Config &settings = RootSettings(root);
    // Held by this process until the appliance ends: the namespace of the
    // other end of eth0's pair.
    UniqueFd peerNamespace;
    if (options.privateNetwork) {
        long long mtu = 0;
        const std::string error = EnterPrivateNetwork(
            settings.Integer("eth0_mtu", &mtu) ? std::optional<int>(static_cast<int>(mtu)) : std::nullopt,
            peerNamespace);
        if (!error.empty()) {
            std::fprintf(stderr, "appliance: private network: %s\n", error.c_str());
            _exit(kSetupFailed);
        }
    }
    const char *hwVersion = settings.Get("hw_version");
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) Die("mount and PID namespaces");
    if (!options.privateNetwork) DropNetworkAdministration();
    BuildNewRoot(root, newRoot);
    if (options.uptimeSeconds) SetUptime(*options.uptimeSeconds);

    const pid_t init = ::fork();
    if (init < 0) Die("fork");
    if (init > 0) {
        int status = 0;
        while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    // PID 1 of the appliance.
    Check(::mount("proc", (newRoot + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr),
          "mount /proc");
    peerNamespace.reset();  // the parent keeps it
    if (options.uptimeSeconds) Bind(root + vemosim::kUptimePath, newRoot + "/proc/uptime", true);
    if (hwVersion != nullptr && *hwVersion != '\0') AddHardwareVersion(newRoot + "/proc", hwVersion);
    const pid_t payloadPid = ::fork();
    if (payloadPid < 0) Die("fork");
    if (payloadPid == 0) {
        Check(::chroot(newRoot.c_str()), "chroot");
        Check(::chdir("/"), "chdir /");
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        std::fflush(nullptr);
        _exit(payload());
    }
    // Reap everything; leave when the payload ends (the kernel then ends the
    // rest of the appliance, as a power-off would).
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR) continue;
        if (pid < 0) _exit(kSetupFailed);
        if (pid == payloadPid) {
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
}

const char *FacilityName(int facility)
{
    static const char *const names[] = {"kern",   "user", "mail",     "daemon", "auth",   "syslog",
                                        "lpr",    "news", "uucp",     "cron",   "authpriv", "ftp",
                                        "ntp",    "security", "console", "solaris-cron", "local0", "local1",
                                        "local2", "local3", "local4", "local5", "local6", "local7"};
    return facility >= 0 && facility < 24 ? names[facility] : "unknown";
}

const char *LevelName(int level)
{
    static const char *const names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return names[level & 7];
}

// "<PRI>Mmm dd hh:mm:ss tag: text" -> "facility.level tag: text"
std::string FormatLine(std::string_view raw)
{
    int pri = 13;  // user.notice, what syslog(3) assumes without a priority
    if (!raw.empty() && raw[0] == '<') {
        const size_t close = raw.find('>');
        if (close != std::string_view::npos && close < 5) {
            pri = std::atoi(std::string(raw.substr(1, close - 1)).c_str());
            raw.remove_prefix(close + 1);
        }
    }
    if (raw.size() >= 16 && raw[3] == ' ' && raw[6] == ' ' && raw[9] == ':' && raw[12] == ':' && raw[15] == ' ') {
        raw.remove_prefix(16);
    }
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\0')) raw.remove_suffix(1);
    std::string line = std::string(FacilityName(pri >> 3)) + "." + LevelName(pri) + " ";
    for (char c : raw) {
        if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

// The appliance's log daemon: a datagram socket at the root's /dev/log.
class SyslogSink {
public:
    explicit SyslogSink(const std::string &root)
    {
        const std::string path = root + "/dev/log";
        ::unlink(path.c_str());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) {
            error_ = "root path too long for a socket: " + path;
            return;
        }
        std::strcpy(addr.sun_path, path.c_str());
        sock_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!sock_ || ::bind(sock_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::chmod(path.c_str(), 0666) != 0) {
            error_ = std::string("cannot listen at ") + path + ": " + std::strerror(errno);
            return;
        }
        int size = 4 << 20;
        ::setsockopt(sock_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        out_.reset(::open(MessagesPath(root).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (!out_) error_ = "cannot open " + MessagesPath(root) + ": " + std::strerror(errno);
    }

    const std::string &error() const { return error_; }

    // Waits up to timeoutMs for messages and writes all that are queued.
    void Pump(int timeoutMs)
    {
        pollfd p{sock_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return;
        static char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(sock_.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) return;
            const std::string line = FormatLine(std::string_view(buf, static_cast<size_t>(n)));
            if (::write(out_.get(), line.data(), line.size()) < 0) return;
        }
    }

private:
    UniqueFd sock_;
    UniqueFd out_;
    std::string error_;
};

int Launch(const std::string &rootIn, const RunOptions &options, const std::function<int()> &payload)
{
    std::error_code ec;
    const fs::path canon = fs::canonical(rootIn, ec);
    if (ec || !fs::is_directory(canon)) {
        std::fprintf(stderr, "appliance: %s is not an appliance root\n", rootIn.c_str());
        return -1;
    }
    const std::string root = canon.string();
    if (root.find_first_of(":,") != std::string::npos) {
        std::fprintf(stderr, "appliance: a root path may not contain ':' or ',': %s\n", root.c_str());
        return -1;
    }
    fs::create_directories(root + "/dev", ec);
    fs::create_directories(root + "/var/log", ec);
    // Every run is a boot: the flash's kernel state starts again.
    if (const std::string error = PowerOnFlash(root); !error.empty()) {
        std::fprintf(stderr, "appliance: flash: %s\n", error.c_str());
        return -1;
    }
    // The files too: a cut the last run left is applied, and a run that may
    // be cut keeps what it needs to bring back what was made durable.
    if (const std::string error = PowerOnFiles(root); !error.empty()) {
        std::fprintf(stderr, "appliance: files: %s\n", error.c_str());
        return -1;
    }
    if (const std::string error = PrepareUptime(root, options.uptimeSeconds); !error.empty()) {
        std::fprintf(stderr, "appliance: uptime: %s\n", error.c_str());
        return -1;
    }
    SyslogSink sink(root);
    if (!sink.error().empty()) {
        std::fprintf(stderr, "appliance: %s\n", sink.error().c_str());
        return -1;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        EnterSandbox(root, options, payload);
    }
    int status = 0;
    for (;;) {
        sink.Pump(20);
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return -1;
    }
    sink.Pump(0);
    // Every process of the appliance has ended: after a power cut the files
    // are what the run made durable.
    if (const std::string error = PowerOffFiles(root); !error.empty()) {
        std::fprintf(stderr, "appliance: files: %s\n", error.c_str());
        return -1;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code == kSetupFailed ? -1 : code;
}

}  // namespace

std::string MessagesPath(const std::string &root)
{
    return root + "/var/log/messages";
}

int RunFunction(const std::string &root, const std::function<int()> &fn, const RunOptions &options)
{
    return Launch(root, options, fn);
}

int RunProgram(const std::string &root, const std::vector<std::string> &argv, const RunOptions &options)
{
    if (argv.empty()) return -1;
    return Launch(root, options, [&]() -> int {
        std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C",
                                        "TERM=" + std::string(std::getenv("TERM") ? std::getenv("TERM") : "dumb")};
        for (const auto &e : options.environment) env.push_back(e);
        std::vector<std::string> args = argv;
        auto cargs = CStrings(args);
        auto cenv = CStrings(env);
        ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);  // execvpe searches the caller's PATH
        ::execvpe(cargs[0], cargs.data(), cenv.data());
        std::fprintf(stderr, "appliance: cannot run %s: %s\n", argv[0].c_str(), std::strerror(errno));
        return 127;
    });
}

}  // namespace sim
