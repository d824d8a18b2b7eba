// A stand-in daemon for the tests of the programs that signal the
// appliance's daemons by their pid files (the download scheduler, cron): it
// writes its pid file, then records every signal it gets, one line each
// with the signal's name ("HUP", "USR1", ...), in the file RECORD, and ends
// at SIGTERM after the line "TERM".
//
//   scheduler_recorder RECORD [PIDFILE]
//
// PIDFILE defaults to "/var/run/scheduler.pid" (the download scheduler's).
// Installed in a root under the daemon's program name ("scheduler",
// "crond"), it is what the library finds there. Once its pid file is in
// place and it is ready to receive, it writes one byte to its standard
// output and closes it, so a test can wait for that instead of sleeping.
// Signals are taken from the pending set in order of their numbers; at
// SIGTERM the others still pending are recorded first, so that a signal
// sent before the SIGTERM is always recorded before it, the system daemon's
// real-time signal 47 included (recorded by its number).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kDefaultPidFile = "/var/run/scheduler.pid";
// 47: what the account writers send the system daemon.
constexpr int kScemdSignal = 47;
constexpr int kRecorded[] = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, kScemdSignal};

void Ignore(int) {}

bool Append(const char *path, const std::string &line)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && ok;
}

// The pid file appears whole: written under another name, then renamed.
std::string NameOf(int sig)
{
    const char *name = sigabbrev_np(sig);
    return (name != nullptr ? std::string(name) : std::to_string(sig)) + "\n";
}

bool WritePidFile(const char *path)
{
    const std::string temp = std::string(path) + ".new";
    const std::string text = std::to_string(::getpid()) + "\n";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written && ::rename(temp.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: scheduler_recorder RECORD [PIDFILE]\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    // A handler as well as the mask: as the first process of a PID
    // namespace, a signal without one would never reach it.
    struct sigaction sa {};
    sa.sa_handler = Ignore;
    for (const int sig : kRecorded) {
        sigaddset(&set, sig);
        if (::sigaction(sig, &sa, nullptr) != 0) return 4;
    }
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return 4;
    if (!WritePidFile(argc > 2 ? argv[2] : kDefaultPidFile)) return 3;
    if (::write(STDOUT_FILENO, "R", 1) != 1 || ::close(STDOUT_FILENO) != 0) return 5;
    for (;;) {
        const int sig = ::sigwaitinfo(&set, nullptr);
        if (sig < 0) continue;
        if (sig == SIGTERM) {
            // Whatever else is pending was sent first.
            sigset_t others = set;
            sigdelset(&others, SIGTERM);
            const timespec now{0, 0};
            for (int more; (more = ::sigtimedwait(&others, nullptr, &now)) > 0;) {
                if (!Append(argv[1], NameOf(more))) return 6;
            }
            return Append(argv[1], NameOf(SIGTERM)) ? 0 : 6;
        }
        if (!Append(argv[1], NameOf(sig))) return 6;
    }
}
