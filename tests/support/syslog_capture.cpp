/*
 * Runs a callback in a forked child whose /dev/log is a datagram socket bound in a private tmpfs,
 * and collects its standard output and the datagrams it sends. Both go to memory files created
 * before the fork and shared with the child: stdout directly, datagrams through a reader thread as
 * length-prefixed records. After the child exits the parent reads both from the start, splits the
 * records and parses each message, using exit codes 200 to 202 to tell setup and write failures
 * apart from the callback's own status.
 */
#include "syslog_capture.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace testsupport {
namespace {

std::string ReadAll(int fd)
{
    std::string out;
    // The child wrote through a shared file offset, so reading starts again from 0.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// "<PRI>Mmm dd hh:mm:ss TAG: text" -> priority and text.
SyslogMessage Parse(const std::string &raw)
{
    SyslogMessage m{-1, raw};
    if (raw.size() < 3 || raw[0] != '<') {
        return m;
    }
    const size_t close = raw.find('>');
    if (close == std::string::npos) {
        return m;
    }
    // atoi yields 0 when the digits are missing.
    m.priority = std::atoi(raw.substr(1, close - 1).c_str());
    // The timestamp is fixed-width ("Mmm dd hh:mm:ss "), the tag ends at ": ".
    const size_t tagStart = close + 1 + 16;
    // When the header is too short for the timestamp the search starts at the end and fails, and
    // the text is everything after '>'.
    const size_t colon = raw.find(": ", tagStart < raw.size() ? tagStart : raw.size());
    m.text = colon == std::string::npos ? raw.substr(close + 1) : raw.substr(colon + 2);
    return m;
}

[[noreturn]] void Child(const std::function<int()> &fn, int outFd, int logFd)
{
    // The recursive private remount keeps the tmpfs on /dev from propagating out of the new
    // namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) {
        _exit(200);
    }
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        _exit(201);
    }
    closelog();  // forget any connection made before the fork
    // Flushed before dup2 so output buffered earlier goes to the old stdout, not the capture.
    std::fflush(stdout);
    dup2(outFd, STDOUT_FILENO);

    // Drain concurrently: a sender blocks once the datagram queue is full.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            pollfd p{sock, POLLIN, 0};
            // The thread stops only after a poll times out with done set, so datagrams already
            // queued are written first.
            const int ready = poll(&p, 1, 20);
            if (ready > 0) {
                const ssize_t n = recv(sock, buf, sizeof buf, 0);
                if (n > 0) {
                    const uint32_t len = static_cast<uint32_t>(n);
                    // Each record is the datagram's length as a native uint32_t, then its bytes.
                    if (write(logFd, &len, sizeof len) != sizeof len || write(logFd, buf, len) != n) {
                        _exit(202);
                    }
                }
            } else if (done.load()) {
                return;
            }
        }
    });
    const int rc = fn();
    std::fflush(stdout);
    closelog();
    done.store(true);
    reader.join();
    _exit(rc);
}

}  // namespace

CaptureResult CaptureSyslog(const std::function<int()> &fn)
{
    CaptureResult result;
    const int outFd = memfd_create("capture-stdout", MFD_CLOEXEC);
    const int logFd = memfd_create("capture-syslog", MFD_CLOEXEC);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        Child(fn, outFd, logFd);
    }
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    const int code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Codes 200 and 201 mean setup failed and the result keeps its defaults; code 202 still hands
    // back what was captured, with ran false.
    if (code != 200 && code != 201) {
        result.ran = code != 202 && pid > 0;
        result.exitCode = code;
        result.stdoutText = ReadAll(outFd);
        const std::string raw = ReadAll(logFd);
        // Record splitting stops once fewer than 4 bytes remain.
        for (size_t at = 0; at + sizeof(uint32_t) <= raw.size();) {
            uint32_t len = 0;
            std::memcpy(&len, raw.data() + at, sizeof len);
            at += sizeof len;
            result.messages.push_back(Parse(raw.substr(at, len)));
            at += len;
        }
    }
    close(outFd);
    close(logFd);
    return result;
}

}  // namespace testsupport
