// Starting programs: real programs (shell scripts of the appliance root)
// run inside the virtual appliance and record what they were given.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inside.h"
#include "slib/err.h"
#include "slib/exec.h"
#include "slib/file.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

// Writes a /bin/sh script at an appliance path through its host-side path and sets its mode; 0644
// leaves it present but not executable.
void Script(const ApplianceRoot &root, const std::string &path, const std::string &body, mode_t mode = 0755)
{
    const std::string host = root.host(path);
    // The "#!/bin/sh" line is prepended, so body holds only the commands.
    testsupport::WriteFile(host, "#!/bin/sh\n" + body);
    ::chmod(host.c_str(), mode);
}

// "result code" of one call, the code read right after it; the code is
// cleared first so that a stale one cannot pass for a fresh one.
std::string Outcome(int result)
{
    char text[32];
    // Reads the error code only after the call has returned; callers clear it before each call.
    std::snprintf(text, sizeof text, "%d 0x%04X", result, SLIBErrGet());
    return text;
}

// Records everything the started program received into /tmp/probe.*.
constexpr const char *kProbe =
    "out=/tmp/probe\n"
    ": > $out.args\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> $out.args; done\n"
    "/bin/cat /proc/$$/environ > $out.env\n"
    "/bin/readlink /proc/$$/cwd > $out.cwd\n"
    // Read before any redirection of the shell's own descriptors.
    "stdio=$(/bin/readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
    "fds=$(for f in /proc/$$/fd/*; do /bin/readlink $f; done)\n"
    "echo \"$stdio\" > $out.stdio\n"
    "echo \"$fds\" > $out.fds\n"
    "/bin/cut -d' ' -f6 /proc/$$/stat > $out.sid\n"
    "echo $$ > $out.pid\n"
    "echo to-stdout\n"
    "echo to-stderr >&2\n";

TEST(CExec, ReturnsTheProgramsExitStatus)
{
    ApplianceRoot root;
    Script(root, "/bin/exitwith", "exit $1\n");
    // 254 and 255 are included, so a program's own 255 is shown to come back unchanged; the code
    // stays zero for every status.
    const std::vector<int> codes = {0, 1, 2, 42, 254, 255};
    const std::string got = testinside::Run(root, [&] {
        std::string text;
        for (int code : codes) {
            SLIBErrSetCode(SLIB_ERR_NONE);
            text += Outcome(SLIBCExec("/bin/exitwith", std::to_string(code).c_str(), nullptr, nullptr, nullptr)) +
                    "\n";
        }
        return text;
    });
    std::string want;
    for (int code : codes) want += std::to_string(code) + " 0x0000\n";
    EXPECT_EQ(got, want);
}

TEST(CExec, ProgramThatCannotBeStartedGives255WithoutErrorCode)
{
    ApplianceRoot root;
    Script(root, "/bin/notexecutable", "exit 0\n", 0644);
    Script(root, "/bin/nointerpreter", "exit 0\n");
    // Rewrites the script so its interpreter line names a shell that does not exist.
    testsupport::WriteFile(root.host("/bin/nointerpreter"), "#!/no/such/shell\nexit 0\n");
    // A directory where a program is expected.
    fs::create_directory(root.host("/bin/adirectory"));
    // Every case gives 255 with code 0, the same as a program that exits 255 by itself, so the
    // caller cannot tell a start failure from that status.
    const std::vector<std::string> paths = {"/no/such/program", "/bin/notexecutable", "/bin/nointerpreter",
                                            "/bin/adirectory", "",
                                            // Only the path counts: there is no search of PATH.
                                            "true"};
    const std::string got = testinside::Run(root, [&] {
        std::string text;
        for (const std::string &path : paths) {
            SLIBErrSetCode(SLIB_ERR_NONE);
            text += path + ": " + Outcome(SLIBCExec(path.c_str(), nullptr, nullptr, nullptr, nullptr)) + "\n";
        }
        return text;
    });
    std::string want;
    for (const std::string &path : paths) want += path + ": 255 0x0000\n";
    EXPECT_EQ(got, want);
}

TEST(CExec, ProgramEndedBySignalGivesMinusOneAndExecError)
{
    ApplianceRoot root;
    // The script sends itself the signal whose number is $1, so exit 0 is never reached.
    Script(root, "/bin/killself", "kill -$1 $$\nexit 0\n");
    const std::vector<int> signals = {SIGKILL, SIGTERM, SIGSEGV, SIGABRT};
    const std::string got = testinside::Run(root, [&] {
        std::string text;
        for (int sig : signals) {
            SLIBErrSetCode(SLIB_ERR_NONE);
            text += Outcome(SLIBCExec("/bin/killself", std::to_string(sig).c_str(), nullptr, nullptr, nullptr)) +
                    "\n";
        }
        return text;
    });
    std::string want;
    // Every signal gives -1 with code 0x2A00; which signal ended the program is not reported.
    for (size_t i = 0; i < signals.size(); ++i) want += "-1 0x2A00\n";
    EXPECT_EQ(got, want);
}

TEST(CExec, NullPathIsRefusedWithoutStartingAnything)
{
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [] {
        SLIBErrSetCode(SLIB_ERR_NONE);
        const std::string outcome = Outcome(SLIBCExec(nullptr, "a", nullptr, nullptr, nullptr));
        // errno is cleared so that ECHILD can only come from this waitpid.
        errno = 0;
        // waitpid(-1, WNOHANG) fails with ECHILD only when the process has no children at all, so
        // no child exists after the refused call.
        const bool noChild = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        return outcome + (noChild ? " no child" : " a child was started");
    });
    EXPECT_EQ(got, "-1 0x0D00 no child");
}

TEST(CExec, ArgumentsArePassedVerbatimUpToTheFirstNull)
{
    struct Case {
        const char *args[4];
        const char *received;
    };
    // Four argument slots; the first null ends the list, so slots after it are ignored even when
    // set.
    const std::vector<Case> cases = {
        {{nullptr, "x", "y", "z"}, ""},
        {{"a", nullptr, "y", "z"}, "[a]\n"},
        {{"a", "b", nullptr, "z"}, "[a]\n[b]\n"},
        {{"a", "b", "c", nullptr}, "[a]\n[b]\n[c]\n"},
        {{"a", "b", "c", "d"}, "[a]\n[b]\n[c]\n[d]\n"},
        // No shell in between: nothing here is expanded, split or run.
        {{"", "two words", "$HOME;touch /tmp/pwned", "*`touch /tmp/pwned`"},
         "[]\n[two words]\n[$HOME;touch /tmp/pwned]\n[*`touch /tmp/pwned`]\n"},
    };
    ApplianceRoot root;
    Script(root, "/bin/probe", kProbe);
    for (const Case &c : cases) {
        const std::string rc = testinside::Run(root, [&] {
            return std::to_string(SLIBCExec("/bin/probe", c.args[0], c.args[1], c.args[2], c.args[3]));
        });
        EXPECT_EQ(rc, "0");
        EXPECT_EQ(ReadFile(root.host("/tmp/probe.args")), c.received);
    }
    // None of the command text in the last case ran, so no file was created.
    EXPECT_FALSE(fs::exists(root.host("/tmp/pwned")));
}

TEST(CExec, ArgumentZeroIsThePath)
{
    ApplianceRoot root;
    const std::string rc = testinside::Run(root, [] {
        // The shell writes its own /proc cmdline with NULs turned into spaces: argv[0] is the path
        // given, and the trailing space comes from the last argument's NUL.
        return std::to_string(SLIBCExec("/bin/sh", "-c", "/bin/tr '\\0' ' ' < /proc/$$/cmdline > /tmp/cmdline",
                                        nullptr, nullptr));
    });
    EXPECT_EQ(rc, "0");
    EXPECT_EQ(ReadFile(root.host("/tmp/cmdline")), "/bin/sh -c /bin/tr '\\0' ' ' < /proc/$$/cmdline > /tmp/cmdline ");
}

TEST(CExec, ProgramStartsInACleanState)
{
    ApplianceRoot root;
    Script(root, "/bin/probe", kProbe);
    const std::string got = testinside::Run(root, [] {
        // What the caller has that the program must not get.
        ::setenv("SECRET_TOKEN", "leaked", 1);
        // The caller moves away from /, so the "/" the program reports must come from SLIBCExec.
        if (::chdir("/tmp") != 0) return std::string("chdir failed");
        // The caller's stdout and stderr both go to this file; an empty file afterwards shows that
        // the program's output went elsewhere.
        const int out = ::open("/tmp/caller.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close(out);
        const int rc = SLIBCExec("/bin/probe", nullptr, nullptr, nullptr, nullptr);
        return std::to_string(rc) + " sid=" + std::to_string(::getsid(0));
    });
    ASSERT_THAT(got, ::testing::StartsWith("0 sid="));
    // The environment file is empty: not even the SECRET_TOKEN set above reaches the program.
    EXPECT_EQ(ReadFile(root.host("/tmp/probe.env")), "");
    EXPECT_EQ(ReadFile(root.host("/tmp/probe.cwd")), "/\n");
    // All three standard descriptors are /dev/null, which is why caller.out stays empty even
    // though the probe echoes to both.
    EXPECT_EQ(ReadFile(root.host("/tmp/probe.stdio")), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(ReadFile(root.host("/tmp/caller.out")), "");
    // Its own session, led by itself.
    EXPECT_EQ(ReadFile(root.host("/tmp/probe.sid")), ReadFile(root.host("/tmp/probe.pid")));
    // The caller's session id is the text after "=" in got; with the file's newline added, it must
    // differ from the program's.
    EXPECT_NE(ReadFile(root.host("/tmp/probe.sid")), got.substr(got.find('=') + 1) + "\n");
}

TEST(CExec, WithoutDevNullTheProgramKeepsTheCallersStandardDescriptors)
{
    ApplianceRoot root;
    Script(root, "/bin/probe", kProbe);
    const std::string got = testinside::Run(root, [] {
        // Only this appliance's /dev/null goes: its bind mount and the file under it.
        if (::umount2("/dev/null", MNT_DETACH) != 0 || ::unlink("/dev/null") != 0) return std::string("setup");
        const int out = ::open("/tmp/caller.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::close(out);
        return std::to_string(SLIBCExec("/bin/probe", nullptr, nullptr, nullptr, nullptr));
    });
    EXPECT_EQ(got, "0");
    // With no /dev/null to open, the probe's two echoes land in the caller's file, in order; the
    // run still succeeds and the directory is still changed to /.
    EXPECT_EQ(ReadFile(root.host("/tmp/caller.out")), "to-stdout\nto-stderr\n");
    EXPECT_EQ(ReadFile(root.host("/tmp/probe.cwd")), "/\n");
}

TEST(CExec, ProgramHoldsNoLockFilesButKeepsOtherDescriptors)
{
    ApplianceRoot root;
    Script(root, "/bin/probe", kProbe);
    const std::string got = testinside::Run(root, [] {
        // Takes two locks exclusively before any run; on failure, "lock" is returned so the
        // expectation fails.
        if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE, 0) != 0) return std::string("lock");
        const int kept = ::open("/tmp/kept", O_WRONLY | O_CREAT, 0644);  // no close-on-exec
        const int probe = SLIBCExec("/bin/probe", nullptr, nullptr, nullptr, nullptr);
        // The caller's own locks are untouched: another process still cannot take them.
        const int flock = SLIBCExec("/bin/flock", "-n", "/tmp/lock/lock_vemoinfo", "/bin/true", nullptr);
        ::close(kept);
        SLIBFileUnlock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_PW);
        const int afterUnlock = SLIBCExec("/bin/flock", "-n", "/tmp/lock/lock_vemoinfo", "/bin/true", nullptr);
        return std::to_string(probe) + " " + std::to_string(flock) + " " + std::to_string(afterUnlock);
    });
    // 0: the probe ran; 1: flock -n could not take the lock while the caller held it; 0: it could
    // once the caller unlocked.
    EXPECT_EQ(got, "0 1 0");
    const std::string fds = ReadFile(root.host("/tmp/probe.fds"));
    // The child's descriptor list shows the kept file but no lock file: lock descriptors are
    // closed for the program while others are inherited.
    EXPECT_THAT(fds, HasSubstr("/tmp/kept\n"));
    EXPECT_THAT(fds, Not(HasSubstr("/tmp/lock/")));
}

// An empty handler, so SIGCHLD is caught rather than left at default or ignored.
void CountSignal(int)
{
}

TEST(CExec, CollectsTheStatusWhateverTheChildSignalHandlingAndRestoresIt)
{
    struct Case {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    // With SIGCHLD ignored, or with SA_NOCLDWAIT, the kernel reaps finished children by itself and
    // a plain wait finds no status; each case must still give the program's 7.
    const std::vector<Case> cases = {
        {"default", SIG_DFL, 0},
        {"default, no child wait", SIG_DFL, SA_NOCLDWAIT},
        {"ignored", SIG_IGN, 0},
        {"ignored, no child wait", SIG_IGN, SA_NOCLDWAIT},
        {"handler, no child wait", CountSignal, SA_NOCLDWAIT | SA_RESTART},
        {"handler", CountSignal, 0},
    };
    ApplianceRoot root;
    Script(root, "/bin/exitwith", "exit $1\n");
    for (const Case &c : cases) {
        const std::string got = testinside::Run(root, [&] {
            struct sigaction install {};
            install.sa_handler = c.handler;
            install.sa_flags = c.flags;
            sigemptyset(&install.sa_mask);
            ::sigaction(SIGCHLD, &install, nullptr);
            const int rc = SLIBCExec("/bin/exitwith", "7", nullptr, nullptr, nullptr);
            struct sigaction after {};
            ::sigaction(SIGCHLD, nullptr, &after);
            errno = 0;
            const bool noChild = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
            // The handler and the SA_NOCLDWAIT bit must read back as installed, and no unreaped
            // child may remain.
            return std::to_string(rc) + (after.sa_handler == c.handler ? " same handler" : " other handler") +
                   ((after.sa_flags & SA_NOCLDWAIT) == (c.flags & SA_NOCLDWAIT) ? " same flag" : " other flag") +
                   (noChild ? " no child" : " child left");
        });
        EXPECT_EQ(got, "7 same handler same flag no child") << c.name;
    }
}

// Set by OnAlarm; read after the call to show that the alarm arrived during it.
volatile sig_atomic_t alarmed = 0;

void OnAlarm(int)
{
    alarmed = 1;
}

TEST(CExec, ASignalWhileWaitingDoesNotAbandonTheProgram)
{
    ApplianceRoot root;
    Script(root, "/bin/slow", "/bin/sleep 1.5\nexit 3\n");
    const std::string got = testinside::Run(root, [] {
        struct sigaction onAlarm {};
        onAlarm.sa_handler = OnAlarm;  // no SA_RESTART: the wait is interrupted
        sigemptyset(&onAlarm.sa_mask);
        ::sigaction(SIGALRM, &onAlarm, nullptr);
        ::alarm(1);
        // The alarm fires at 1 second and the program runs about 1.5, so SIGALRM arrives while
        // SLIBCExec is waiting.
        const int rc = SLIBCExec("/bin/slow", nullptr, nullptr, nullptr, nullptr);
        return std::to_string(rc) + (alarmed ? " alarmed" : " not alarmed");
    });
    // The interrupted wait is resumed: status 3 still comes back, and the handler did run.
    EXPECT_EQ(got, "3 alarmed");
}

}  // namespace
