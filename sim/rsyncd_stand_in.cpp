// The stand-in for the appliance's rsync daemon script
// "/usr/vemo/etc/rc.d/S84rsyncd.sh", installed in every root.
//
// Every call appends its arguments, separated by blanks, as one line to
// /.vemosim/S84rsyncd.calls.
//
// "start" runs this machine's "/usr/bin/rsync --daemon" (detached) with the root's
// "/etc/rsyncd.conf", the pid file "/var/run/rsyncd.pid" and the log file
// "/var/log/rsyncd.log" (so the daemon's lines stay out of the captured
// system log), and returns once the daemon accepts connections on the
// configuration's port (873 unless "port =" says otherwise) at its
// "address =" (127.0.0.1 without one): status 0; 1 when the daemon did not
// start or ended before it listened. A daemon that runs already is left
// alone (status 0).
//
// "stop" sends the daemon of the pid file SIGTERM and returns once it is
// gone (SIGKILL after a generous bound); status 0 also when none runs. Only
// a process that runs rsync is signalled, never process 0 or 1 or this one.
//
// "restart" is a stop and a start. The settings "rsyncd.fail.stop" and
// "rsyncd.fail.start" (an exit status, 1 to 255) make that action fail: it
// is recorded, does nothing and exits with that status. Any other action
// prints a usage and exits 2.
//
// Bind 873 only inside an appliance with a network of its own (run --net):
// without one the daemon would listen on this machine's network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "rsyncd_stand_in.h"
#include "shim/config.h"
#include "stand_in_script.h"

namespace {

constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kConfig[] = "/etc/rsyncd.conf";
// Guards against a daemon that never comes up or never goes; not timings.
constexpr int kBoundSeconds = 120;

bool IsRsync(pid_t pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    const char *name = std::strrchr(target, '/');
    return std::strcmp(name != nullptr ? name + 1 : target, "rsync") == 0;
}

// The pid the pid file names, or 0.
pid_t PidFromFile()
{
    std::ifstream in(sim::kRsyncdPidPath);
    long pid = 0;
    if (!(in >> pid) || pid <= 1 || pid > INT_MAX || pid == ::getpid()) return 0;
    return static_cast<pid_t>(pid);
}

// The daemon of the pid file when it runs rsync, else 0.
pid_t RunningDaemon()
{
    const pid_t pid = PidFromFile();
    return pid != 0 && IsRsync(pid) ? pid : 0;
}

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool WaitGone(int pidfd, int seconds)
{
    pollfd pfd{pidfd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&pfd, 1, seconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

int Stop()
{
    const pid_t pid = RunningDaemon();
    if (pid == 0) {
        ::unlink(sim::kRsyncdPidPath);
        return 0;
    }
    // The descriptor pins the process: checked again, it is the one signalled.
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0 || !IsRsync(pid)) {
        if (pidfd >= 0) ::close(pidfd);
        return pidfd < 0 && errno == ESRCH ? 0 : 1;
    }
    bool gone = ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0 && WaitGone(pidfd, kBoundSeconds);
    if (!gone) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        gone = WaitGone(pidfd, kBoundSeconds);
    }
    ::close(pidfd);
    ::unlink(sim::kRsyncdPidPath);
    return gone ? 0 : 1;
}

// The global settings (before the first module) that tell where it listens.
void ListenAddress(sockaddr_in *addr)
{
    addr->sin_family = AF_INET;
    addr->sin_port = htons(873);
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::ifstream in(kConfig);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (line[first] == '[') break;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(first, eq - first);
        key.erase(key.find_last_not_of(" \t") + 1);
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (key == "port") {
            addr->sin_port = htons(static_cast<uint16_t>(std::atoi(value.c_str())));
        } else if (key == "address") {
            in_addr a{};
            if (::inet_pton(AF_INET, value.c_str(), &a) == 1 && a.s_addr != htonl(INADDR_ANY)) addr->sin_addr = a;
        }
    }
}

bool Accepts(const sockaddr_in &addr)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const bool connected = ::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(s);
    return connected;
}

int Start()
{
    if (RunningDaemon() != 0) return 0;
    ::unlink(sim::kRsyncdPidPath);
    const std::string pidParam = std::string("--dparam=pidfile=") + sim::kRsyncdPidPath;
    const std::string logParam = std::string("--dparam=logfile=") + sim::kRsyncdLogPath;
    const std::string configParam = std::string("--config=") + kConfig;
    // The daemon is this program's child, detached by hand (a session of its
    // own, standard descriptors on /dev/null, so that no caller's pipe stays
    // open in it): its pid is known at once, and so is its end.
    const pid_t daemon = ::fork();
    if (daemon < 0) return 1;
    if (daemon == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; null >= 0 && fd < 3; ++fd) ::dup2(null, fd);
        const char *argv[] = {kRsync,           "--daemon",        "--no-detach", configParam.c_str(),
                              pidParam.c_str(), logParam.c_str(), nullptr};
        ::execv(kRsync, const_cast<char *const *>(argv));
        ::_exit(127);
    }
    const int pidfd = PidfdOpen(daemon);
    if (pidfd < 0) return 1;
    sockaddr_in addr{};
    ListenAddress(&addr);
    // Ready is the port accepting; a daemon that ended first did not start.
    // Between tries the wait is on the daemon's end.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kBoundSeconds;
    int status = 1;
    for (;;) {
        if (Accepts(addr)) {
            status = 0;
            break;
        }
        pollfd pfd{pidfd, POLLIN, 0};
        if (::poll(&pfd, 1, 10) > 0) {
            ::waitpid(daemon, nullptr, 0);
            break;
        }
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec) break;
    }
    ::close(pidfd);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!sim::RecordScriptCall(sim::kRsyncdCallsPath, argc, argv)) return 1;
    const std::string action = argc > 1 ? argv[1] : "";
    vemosim::Config settings;
    settings.Load(vemosim::kConfigPath);
    if (const int failure = sim::ScriptFailure(settings, "rsyncd", action); failure != 0) return failure;
    if (action == "stop") return Stop();
    if (action == "start") return Start();
    if (action == "restart") return Stop() == 0 ? Start() : 1;
    std::fprintf(stderr, "usage: S84rsyncd.sh start|stop|restart\n");
    return 2;
}
