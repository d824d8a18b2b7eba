// A stand-in FTP server for the signal tests: installed into an appliance
// root under the name the test wants (ftpd, or another), it records every
// SIGHUP it gets as a line "HUP" in the file argv[1] and ends at SIGTERM
// after a line "TERM".
//
//   hup_recorder RECORD [COMM]
//
// With COMM the process also renames itself (its /proc comm) to COMM. Once
// it is ready to receive, it writes one byte to its standard output and
// closes it, so the test can wait for that instead of sleeping. The
// signals are taken in order from the pending set (sigwaitinfo takes the
// lowest number first): a SIGHUP sent before the SIGTERM is always recorded
// before it.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void Ignore(int) {}

bool Append(const char *path, const char *line)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const size_t n = std::strlen(line);
    const bool ok = ::write(fd, line, n) == static_cast<ssize_t>(n);
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hup_recorder RECORD [COMM]\n");
        return 2;
    }
    if (argc > 2 && ::prctl(PR_SET_NAME, argv[2], 0, 0, 0) != 0) return 3;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    // A handler as well as the mask: as the first process of a PID
    // namespace, a signal without one would never reach it.
    struct sigaction sa {};
    sa.sa_handler = Ignore;
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0 || ::sigaction(SIGHUP, &sa, nullptr) != 0 ||
        ::sigaction(SIGTERM, &sa, nullptr) != 0) {
        return 4;
    }
    if (::write(STDOUT_FILENO, "R", 1) != 1 || ::close(STDOUT_FILENO) != 0) return 5;
    for (;;) {
        const int sig = ::sigwaitinfo(&set, nullptr);
        if (sig == SIGHUP) {
            if (!Append(argv[1], "HUP\n")) return 6;
        } else if (sig == SIGTERM) {
            return Append(argv[1], "TERM\n") ? 0 : 6;
        }
    }
}
