// The stand-in daemon of the virtual appliance (sim/scheduler_recorder.cpp)
// from a test: installed into a root under a daemon's program name, started
// inside the appliance, and stopped again. It writes its pid file and
// records each signal it gets as a line of its record file.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "appliance_root.h"

namespace standin {

// Copies a program of the build into the root (mode 0755).
inline void Install(const testsupport::ApplianceRoot &root, const std::string &from, const std::string &to)
{
    const std::filesystem::path dest = root.host(to);
    std::filesystem::create_directories(dest.parent_path());
    std::filesystem::copy_file(from, dest, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dest, std::filesystem::perms(0755));
}

// Inside the appliance: starts the stand-in installed at program, recording
// into record and writing pidFile (its default when empty). Returns its pid
// once its pid file is written and it is ready to receive signals (it says
// so on the pipe), or -1.
inline pid_t Start(const std::string &program, const std::string &record, const std::string &pidFile = "")
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        std::vector<const char *> argv{program.c_str(), record.c_str()};
        if (!pidFile.empty()) argv.push_back(pidFile.c_str());
        argv.push_back(nullptr);
        ::execv(program.c_str(), const_cast<char *const *>(argv.data()));
        ::_exit(127);
    }
    ::close(ready[1]);
    char c = 0;
    const bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!ok && pid > 0) ::waitpid(pid, nullptr, 0);
    return ok ? pid : -1;
}

// Ends a stand-in: its SIGTERM comes after every signal sent before, and
// the stand-in records them in that order. Returns its exit status as text.
inline std::string Stop(pid_t pid)
{
    int status = 0;
    if (::kill(pid, SIGTERM) != 0 || ::waitpid(pid, &status, 0) != pid) return "not stopped";
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "killed by " + std::to_string(WTERMSIG(status));
}

// Runs fn in a child process that sees the /proc of the PID namespace it
// runs in (mounted in a mount namespace of its own), for a caller inside a
// PID namespace a test made. True when fn ran and the child ended normally.
inline bool RunWithOwnProc(const std::function<void()> &fn)
{
    const pid_t caller = ::fork();
    if (caller == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", 0, nullptr) != 0) {
            ::_exit(100);
        }
        fn();
        ::_exit(0);
    }
    int status = 0;
    return caller > 0 && ::waitpid(caller, &status, 0) == caller && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace standin
