// Shared by the backup tests: code run inside a virtual appliance (with a
// network of its own, as the rsync daemon binds its port there), the files
// of a root, and rsync clients started inside.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance_root.h"
#include "sandbox.h"
#include "slib/backup.h"
#include "slib/err.h"
#include "temp_dir.h"

namespace backuptest {

inline constexpr char kResultFile[] = "/tmp/.backup-test-result";

// fn runs in a forked child inside root, in a network of the appliance's
// own: every change of an rsync account restarts the rsync daemon, which
// must never listen on this machine's network. What fn returns is handed
// out through a file of the root.
inline std::string Inside(const testsupport::ApplianceRoot &root, const std::function<std::string()> &fn)
{
    sim::RunOptions options;
    options.privateNetwork = true;
    const int rc = sim::RunFunction(
        root.path(),
        [&] {
            const std::string text = fn();
            FILE *out = std::fopen(kResultFile, "w");
            if (out == nullptr) return 100;
            const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
            return std::fclose(out) == 0 && written ? 0 : 101;
        },
        options);
    EXPECT_EQ(rc, 0) << "the code inside the appliance did not finish";
    return testsupport::ReadFile(root.host(kResultFile));
}

// "rc code" of a call made inside: its result and the library error code.
inline std::string Outcome(int rc)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d 0x%04X", rc, rc < 0 ? SLIBErrGet() : 0u);
    return text;
}

// Inside: the rsync daemon stopped through its script, as the test's last
// step (the appliance's end would end it too).
inline void StopDaemon()
{
    pid_t pid = -1;
    char *argv[] = {const_cast<char *>(SZF_RSYNCD_SCRIPT), const_cast<char *>("stop"), nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, nullptr) != 0) return;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Inside: runs a program with the given environment and waits for its end
// (a generous bound kills one that hangs, as a guard only): its exit
// status, or -1.
inline int RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                      const std::string &outputPath = "/dev/null")
{
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        int ready = 0;
        while ((ready = poll(&pfd, 1, 120 * 1000)) < 0 && errno == EINTR) {
        }
        if (ready == 0) kill(pid, SIGKILL);
        close(pidfd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Inside: an rsync client lists module "backup" of the daemon on the
// loopback as user with the password; its exit status (0 accepted, 5 the
// daemon refused the login).
inline int RsyncList(const std::string &user, const std::string &password,
                     const std::string &outputPath = "/dev/null")
{
    return RunProgram({"/usr/bin/rsync", "--list-only", "rsync://" + user + "@127.0.0.1/backup/"},
                      {"RSYNC_PASSWORD=" + password, "PATH=/usr/bin:/bin"}, outputPath);
}

// From outside: "mode uid gid" of a file of the root, "missing" without one.
inline std::string ModeOwner(const testsupport::ApplianceRoot &root, const std::string &path)
{
    struct stat st{};
    if (::lstat(root.host(path).c_str(), &st) != 0) return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "%04o %u %u", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    return text;
}

// The calls the rsync daemon script's stand-in recorded.
inline std::string ScriptCalls(const testsupport::ApplianceRoot &root)
{
    return testsupport::ReadFile(root.host("/.vemosim/S84rsyncd.calls"));
}

// A file of the root written from outside with a mode, owner and group.
inline void WriteFileAs(const testsupport::ApplianceRoot &root, const std::string &path, const std::string &text,
                        mode_t mode, uid_t uid = 0, gid_t gid = 0)
{
    testsupport::WriteFile(root.host(path), text);
    ASSERT_EQ(::chmod(root.host(path).c_str(), mode), 0);
    ASSERT_EQ(::chown(root.host(path).c_str(), uid, gid), 0);
}

// An rsync daemon configuration: the global settings a daemon running as
// root inside an appliance needs, then module "backup" with the given
// lines.
inline std::string RsyncdConf(const std::string &moduleLines)
{
    return "uid = 0\n"
           "gid = 0\n"
           "use chroot = no\n"
           "reverse lookup = no\n"
           "\n"
           "[backup]\n"
           "path = /volume1/backup\n"
           "read only = no\n" +
           moduleLines;
}

}  // namespace backuptest
