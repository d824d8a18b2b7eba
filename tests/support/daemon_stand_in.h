// The stand-in daemon of the virtual appliance (sim/scheduler_recorder.cpp)
// from a test: installed into a root under a daemon's program name, started
// inside the appliance, and stopped again. It writes its pid file and
// records each signal it gets as a line of its record file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace standin
