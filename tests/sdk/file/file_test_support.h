// Helpers of the settings-file tests: code that uses the appliance's paths
// runs inside a virtual appliance (a forked child), so its results and any
// failed expectations come back to the test through shared memory.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/file.h"

namespace filetest {

// One object of trivially copyable T in memory shared with forked children.
template <typename T>
class Shared {
public:
    Shared()
    {
        void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        p_ = new (p) T{};
    }
    ~Shared() { munmap(p_, sizeof(T)); }
    Shared(const Shared &) = delete;
    Shared &operator=(const Shared &) = delete;
    T *operator->() const { return p_; }
    T &operator*() const { return *p_; }

private:
    T *p_;
};

// Failed expectations of code running in the appliance, as text lines.
class Findings {
public:
    void Add(const std::string &line)
    {
        Page &page = *page_;
        const size_t room = sizeof page.text - page.used - 1;
        const size_t n = std::min(room, line.size());
        std::memcpy(page.text + page.used, line.data(), n);
        page.used += n;
        if (page.used < sizeof page.text - 1) page.text[page.used++] = '\n';
    }
    std::string Text() const { return std::string(page_->text, page_->used); }

    bool Expect(bool ok, const char *what, int line)
    {
        if (!ok) Add("line " + std::to_string(line) + ": " + what);
        return ok;
    }
    template <typename A, typename B>
    bool ExpectEq(const A &a, const B &b, const char *what, int line)
    {
        if (a == b) return true;
        std::ostringstream out;
        out << "line " << line << ": " << what << ": " << a << " != " << b;
        Add(out.str());
        return false;
    }

private:
    struct Page {
        size_t used;
        char text[16384];
    };
    Shared<Page> page_;
};

#define IN_EXPECT(f, cond) (f).Expect((cond), #cond, __LINE__)
#define IN_EXPECT_EQ(f, a, b) (f).ExpectEq((a), (b), #a " == " #b, __LINE__)

// sim::RunFunction for these tests: fn runs in a forked child, so an
// exception must not leave it (it would unwind into a copy of the test
// runner, which would go on running the remaining tests).
inline int Run(const testsupport::ApplianceRoot &root, const std::function<int()> &fn)
{
    return sim::RunFunction(root.path(), [&]() -> int {
        try {
            return fn();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "exception inside the appliance: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "exception inside the appliance\n");
        }
        return 99;
    });
}

struct CallResult {
    int rc;
    unsigned int err;
};

// Runs call inside the root; its result and the library error code after it.
inline CallResult CallIn(const testsupport::ApplianceRoot &root, const std::function<int()> &call)
{
    Shared<CallResult> result;
    result->rc = -12345;
    const int status = Run(root, [&] {
        result->rc = call();
        result->err = SLIBErrGet();
        return 0;
    });
    EXPECT_EQ(status, 0) << "the appliance run failed";
    return *result;
}

// A process of the appliance (forked from the code running inside) that
// takes a lock and keeps it until the object goes.
class Holder {
public:
    explicit Holder(int mask)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            SLIBFileLockCloseAll();  // the parent's holds are not this process's
            const char got = ErrSLIBFileLock(mask, 0) == 0 ? '1' : '0';
            if (write(ready[1], &got, 1) != 1) _exit(2);
            char c;
            while (read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(SLIBFileUnlock(mask) == 0 ? 0 : 1);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char got = '0';
        held_ = read(ready[0], &got, 1) == 1 && got == '1';
        close(ready[0]);
    }
    ~Holder()
    {
        close(release_);
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// Whether another process of the appliance could take mask right now (one attempt).
inline bool OtherCanLock(int mask)
{
    const pid_t pid = fork();
    if (pid == 0) {
        SLIBFileLockCloseAll();
        _exit(ErrSLIBFileLock(mask, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Opens and closes of a lock file, counted through inotify: each attempt of
// a lock request opens its lock file once, so the opens counted are the
// attempts made (no clock involved).
class LockFileWatch {
public:
    explicit LockFileWatch(const char *path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        inotify_add_watch(fd_, path, IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~LockFileWatch() { close(fd_); }
    LockFileWatch(const LockFileWatch &) = delete;
    LockFileWatch &operator=(const LockFileWatch &) = delete;

    // Opens since the last call; the events are queued as the opens happen.
    int Opens()
    {
        int opens = 0;
        for (uint32_t mask; Next(&mask, false);) opens += (mask & IN_OPEN) != 0;
        return opens;
    }
    // Blocks until the file has been opened and closed again (an attempt
    // that did not get the lock): false when the watch fails.
    bool WaitFailedAttempt()
    {
        bool opened = false;
        for (uint32_t mask; Next(&mask, true);) {
            if ((mask & IN_OPEN) != 0) opened = true;
            if (opened && (mask & IN_CLOSE_NOWRITE) != 0) return true;
        }
        return false;
    }

private:
    bool Next(uint32_t *mask, bool wait)
    {
        while (pos_ >= len_) {
            if (wait) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, -1) < 0 && errno != EINTR) return false;
            }
            const ssize_t n = read(fd_, buf_, sizeof buf_);
            if (n > 0) {
                len_ = static_cast<size_t>(n);
                pos_ = 0;
                continue;
            }
            if (n < 0 && (errno == EINTR || (wait && errno == EAGAIN))) continue;
            return false;  // nothing queued, or the watch failed
        }
        const auto *ev = reinterpret_cast<const inotify_event *>(buf_ + pos_);
        pos_ += sizeof(inotify_event) + ev->len;
        *mask = ev->mask;
        return true;
    }

    int fd_;
    alignas(inotify_event) char buf_[4096];
    size_t len_ = 0;
    size_t pos_ = 0;
};

// Times this process has given up the processor of its own accord (a sleep,
// a wait): preemption under load does not count here.
inline long VoluntarySwitches()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_nvcsw;
}

// Names in dir that look like a rewrite's temporary file of name.
inline std::vector<std::string> TempFilesOf(const std::string &dir, const std::string &name)
{
    std::vector<std::string> found;
    const std::regex pattern(std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             R"(\.[A-Za-z0-9]{6})");
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string n = entry.path().filename().string();
        if (std::regex_match(n, pattern)) found.push_back(n);
    }
    return found;
}

// The captured system log with the line numbers of "module:line" replaced by N.
inline std::string WithoutLineNumbers(const std::string &log)
{
    return std::regex_replace(log, std::regex(R"(: ([a-z_0-9]+):[0-9]+ )"), ": $1:N ");
}

}  // namespace filetest
