// A pipe between a test and the processes it forks, and whole reads and
// writes on its ends: the tests order processes by what goes through it,
// never by sleeping.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "owner/owner.h"

namespace testsupport {

// A pipe whose ends are closed when they are no longer wanted; a forked
// child closes the ends it does not use, or the other side never sees EOF.
class Pipe {
public:
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            r_.reset(fds[0]);
            w_.reset(fds[1]);
        }
    }
    bool ok() const { return static_cast<bool>(r_) && static_cast<bool>(w_); }
    int r() const { return r_.get(); }
    int w() const { return w_.get(); }
    void CloseRead() { r_.reset(); }
    void CloseWrite() { w_.reset(); }

private:
    owner::UniqueFd r_;
    owner::UniqueFd w_;
};

inline bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Everything up to EOF.
inline std::string ReadAll(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace testsupport
