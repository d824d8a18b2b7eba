// The process runner under SLIBCExec and the updater's commands: what the
// choices that SLIBCExec does not make do, with real programs run inside
// the virtual appliance.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inside.h"
#include "slib/process.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using Outcome = slib::ProgramResult::Outcome;

namespace {

// Like the helper in the SLIBCExec tests, but always mode 0755.
void Script(const ApplianceRoot &root, const std::string &path, const std::string &body)
{
    const std::string host = root.host(path);
    testsupport::WriteFile(host, "#!/bin/sh\n" + body);
    ::chmod(host.c_str(), 0755);
}

// "outcome status/error": "waited exit N", "waited signal N", "not-started
// errno N", "not-waited errno N".
std::string Describe(const slib::ProgramResult &r)
{
    // One phrase per outcome, so expectations compare as text; "?" comes back only if outcome
    // holds a value outside the three cases.
    switch (r.outcome) {
    case Outcome::kWaited:
        // A waited status is read as a normal exit, or else as an end by signal, where WTERMSIG
        // applies.
        if (WIFEXITED(r.waitStatus)) return "waited exit " + std::to_string(WEXITSTATUS(r.waitStatus));
        return "waited signal " + std::to_string(WTERMSIG(r.waitStatus));
    case Outcome::kNotStarted:
        return "not-started errno " + std::to_string(r.error);
    case Outcome::kNotWaited:
        return "not-waited errno " + std::to_string(r.error);
    }
    return "?";
}

// argv is taken by value, so the terminating null is added to this copy only; each caller supplies
// argv[0] itself, apart from path.
slib::ProgramResult Start(const char *path, std::vector<const char *> argv, const slib::ProgramOptions &options = {})
{
    argv.push_back(nullptr);
    return slib::RunProgram(path, argv.data(), options);
}

// Shows newlines and NUL bytes as escapes, so failure messages display them and a NUL does not cut
// the text short.
std::string Escaped(const std::string &bytes)
{
    std::string text;
    for (char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\0') {
            text += "\\0";
        } else {
            text += c;
        }
    }
    return text;
}

// No child of the calling process is left, collected or not.
bool NoChildLeft()
{
    // errno is cleared so that ECHILD can only come from this waitpid; WNOHANG keeps it from
    // blocking on a child that is still running.
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(RunProgram, PassesArgumentListsOfAnyLengthVerbatim)
{
    ApplianceRoot root;
    // The script writes each argument in brackets, one per line, so empty arguments and ones
    // holding spaces or newlines stay distinct.
    Script(root, "/bin/args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > /tmp/args\n");
    const std::vector<std::string> words = {"", "two words", "$HOME;touch /tmp/pwned", "*", "\"'\\", "line\nbreak"};
    // Counts run from no arguments up to 6000, far more than any small fixed argument array would
    // hold.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{6000}}) {
        std::vector<std::string> args;
        std::string want;
        for (size_t i = 0; i < count; ++i) {
            // After the first round, each word gets its index appended so no two arguments repeat:
            // index 7 gives "two words7", index 11 gives "line\nbreak11".
            args.push_back(words[i % words.size()] + (i >= words.size() ? std::to_string(i) : ""));
            want += "[" + args.back() + "]\n";
        }
        const std::string got = testinside::Run(root, [&] {
            // argv[0] is written here by the test, separate from the path that RunProgram
            // executes.
            std::vector<const char *> argv = {"/bin/args"};
            for (const std::string &a : args) argv.push_back(a.c_str());
            return Describe(Start("/bin/args", argv));
        });
        EXPECT_EQ(got, "waited exit 0") << count;
        EXPECT_EQ(ReadFile(root.host("/tmp/args")), want) << count;
    }
    // No word ran as a command, so nothing between the caller and the program reparsed the
    // arguments.
    EXPECT_FALSE(std::filesystem::exists(root.host("/tmp/pwned")));
}

// What cannot replace the child ends it with the status the caller chose,
// as a normal exit; the run itself succeeded.
TEST(RunProgram, ProgramThatCannotBeExecutedExitsWithTheChosenStatus)
{
    ApplianceRoot root;
    // One word past the kernel's limit for a single argument (32 pages).
    const std::string tooLong(256 * 1024, 'x');
    struct Case {
        const char *name;
        const char *path;
        std::vector<const char *> argv;
    };
    const std::vector<Case> cases = {
        {"missing", "/no/such/program", {"/no/such/program"}},
        {"directory", "/tmp", {"/tmp"}},
        {"argument too long", "/bin/true", {"/bin/true", tooLong.c_str()}},
    };
    for (const Case &c : cases) {
        // Three different statuses show that the exit value follows cannotExecStatus rather than a
        // fixed number.
        for (const int status : {127, 255, 42}) {
            const std::string got = testinside::Run(root, [&] {
                slib::ProgramOptions options;
                options.cannotExecStatus = status;
                return Describe(Start(c.path, c.argv, options));
            });
            // Each failure reads as a normal exit with the chosen status, not as kNotStarted.
            EXPECT_EQ(got, "waited exit " + std::to_string(status)) << c.name;
        }
    }
}

TEST(RunProgram, NothingToRunStartsNothing)
{
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [] {
        const char *const argv[] = {"/bin/true", nullptr};
        // A null path, then a null argv: each is kNotStarted with EINVAL, and no child exists
        // after either.
        const std::string noPath = Describe(slib::RunProgram(nullptr, argv, {}));
        const std::string noArgv = Describe(slib::RunProgram("/bin/true", nullptr, {}));
        return noPath + "; " + noArgv + (NoChildLeft() ? "; no child" : "; a child was started");
    });
    EXPECT_EQ(got, "not-started errno " + std::to_string(EINVAL) + "; not-started errno " + std::to_string(EINVAL) +
                       "; no child");
}

TEST(RunProgram, FirstLineOfTheOutput)
{
    struct Case {
        const char *name;
        std::string command;
        size_t max;
        std::string line;
    };
    const std::string longLine(3000, 'y');
    // max is the most bytes kept: 4 keeps "abcd" of "abcdefghij", "abc\n" fits exactly in 4 with
    // its newline, and 0 keeps nothing.
    const std::vector<Case> cases = {
        {"first of several", "printf 'first\\nsecond\\n'", 63, "first\n"},
        {"without newline", "printf 'no newline'", 63, "no newline"},
        {"no output", ":", 63, ""},
        {"cut at the limit", "printf 'abcdefghij\\n'", 4, "abcd"},
        {"newline just at the limit", "printf 'abc\\ndef'", 4, "abc\n"},
        {"no room", "echo text", 0, ""},
        {"standard error is not read", "echo to-stderr >&2; echo to-stdout", 63, "to-stdout\n"},
        {"longer than one read", "printf '%s\\n' " + longLine, 4095, longLine + "\n"},
        {"written in pieces", "printf 'pie'; printf 'ces\\n'; echo rest", 63, "pieces\n"},
        {"a NUL byte is kept", "printf 'a\\0b\\n'", 63, std::string("a\0b\n", 4)},
        // The pipe is closed after the line: a writer without end stops.
        {"endless writer", "echo first; exec /usr/bin/yes", 63, "first\n"},
        {"program that cannot be executed", "exec /no/such/program", 63, ""},
    };
    ApplianceRoot root;
    for (const Case &c : cases) {
        const std::string got = testinside::Run(root, [&] {
            slib::ProgramOptions options;
            options.stdio = slib::ProgramStdio::kFirstLine;
            options.firstLineMax = c.max;
            // Each command runs under /bin/sh -c, so the case text is shell code; only whether the
            // program was waited and its first line are compared.
            const slib::ProgramResult r = Start("/bin/sh", {"/bin/sh", "-c", c.command.c_str()}, options);
            // Escaped so a kept NUL byte is compared in full and shows in messages.
            return std::string(r.outcome == Outcome::kWaited ? "waited " : "not waited ") + Escaped(r.firstLine);
        });
        EXPECT_EQ(got, "waited " + Escaped(c.line)) << c.name;
    }
}

TEST(RunProgram, FirstLineWithoutAPipeStartsNothing)
{
    ApplianceRoot root;
    const std::string got = testinside::Run(root, [] {
        // Every descriptor taken: no pipe can be made.
        struct rlimit few {64, 64};
        // A low limit of 64 keeps the loop below short.
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("setrlimit");
        std::vector<int> taken;
        // Opens /dev/null until open fails, leaving no free descriptor number for the pipe.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
        slib::ProgramOptions options;
        options.stdio = slib::ProgramStdio::kFirstLine;
        options.firstLineMax = 63;
        const std::string outcome = Describe(Start("/bin/echo", {"/bin/echo", "text"}, options));
        // The descriptors are given back before returning, whatever the outcome.
        for (const int fd : taken) ::close(fd);
        return outcome + (NoChildLeft() ? " no child" : " a child was started");
    });
    // The pipe failure is reported as kNotStarted with EMFILE, and no child was created.
    EXPECT_EQ(got, "not-started errno " + std::to_string(EMFILE) + " no child");
}

// Where the program's standard descriptors lead, the caller's being files.
TEST(RunProgram, StandardDescriptorsOfEachMode)
{
    struct Case {
        slib::ProgramStdio stdio;
        const char *name;
        const char *descriptors;  // 0, 1, 2 as the program sees them
        const char *callerOut;    // what reached the caller's standard output
        const char *line;
    };
    const std::vector<Case> cases = {
        {slib::ProgramStdio::kNull, "null", "/dev/null /dev/null /dev/null", "", ""},
        {slib::ProgramStdio::kOutputToNull, "output to null", "/tmp/in /dev/null /dev/null", "", ""},
        {slib::ProgramStdio::kFirstLine, "first line", "/tmp/in pipe /dev/null", "", "to-stdout\n"},
    };
    ApplianceRoot root;
    // An empty file serves as the caller's stdin, so any descriptor that leads there shows as
    // /tmp/in.
    testsupport::WriteFile(root.host("/tmp/in"), "");
    // The script resolves the program's descriptors 0, 1 and 2 with readlink, shortens
    // "pipe:[...]" to "pipe" and joins them with spaces, adding a trailing one.
    Script(root, "/bin/stdio",
           "for f in 0 1 2; do /bin/readlink /proc/$$/fd/$f; done | /bin/sed 's/^pipe:.*/pipe/' | /bin/tr '\\n' ' ' "
           "> /tmp/stdio\n"
           "echo to-stdout\n"
           "echo to-stderr >&2\n");
    for (const Case &c : cases) {
        const std::string got = testinside::Run(root, [&] {
            const int in = ::open("/tmp/in", O_RDONLY);
            // The caller's stdin is one file and its stdout and stderr another, so inherited
            // descriptors show up by name.
            const int out = ::open("/tmp/caller.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::close(in);
            ::close(out);
            slib::ProgramOptions options;
            options.stdio = c.stdio;
            options.firstLineMax = 63;
            const slib::ProgramResult r = Start("/bin/stdio", {"/bin/stdio"}, options);
            return Describe(r) + "|" + r.firstLine;
        });
        EXPECT_EQ(got, std::string("waited exit 0|") + c.line) << c.name;
        // The tr join leaves a trailing space, hence the added " ".
        EXPECT_EQ(ReadFile(root.host("/tmp/stdio")), std::string(c.descriptors) + " ") << c.name;
        // caller.out stays empty in every mode: stderr is /dev/null in all three, and stdout is
        // /dev/null or the pipe.
        EXPECT_EQ(ReadFile(root.host("/tmp/caller.out")), c.callerOut) << c.name;
    }
}

// The shell the updater runs finds its commands through PATH: it gets the
// caller's environment unless an empty one is asked for.
TEST(RunProgram, EnvironmentIsTheCallersOrNone)
{
    ApplianceRoot root;
    for (const bool empty : {false, true}) {
        // PATH and a marker value containing spaces are set in the caller, to see whether they
        // reach the shell.
        const std::string got = testinside::Run(root, [&] {
            ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
            ::setenv("CALLER_MARK", "a value with spaces", 1);
            slib::ProgramOptions options;
            options.emptyEnvironment = empty;
            return Describe(
                Start("/bin/sh", {"/bin/sh", "-c", "/bin/cat /proc/$$/environ | /bin/tr '\\0' '\\n' > /tmp/env"},
                    options));
        });
        EXPECT_EQ(got, "waited exit 0");
        const std::string env = ReadFile(root.host("/tmp/env"));
        if (empty) {
            // With emptyEnvironment the program gets no variables at all, PATH included.
            EXPECT_EQ(env, "");
        } else {
            EXPECT_THAT(env, HasSubstr("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"));
            EXPECT_THAT(env, HasSubstr("CALLER_MARK=a value with spaces\n"));
        }
    }
}

// Session and working directory: the caller's unless asked otherwise.
TEST(RunProgram, CallersSessionAndDirectoryAreKeptUnlessCleared)
{
    ApplianceRoot root;
    Script(root, "/bin/state",
           "/bin/readlink /proc/$$/cwd > /tmp/state.cwd\n"
           "/bin/cut -d' ' -f6 /proc/$$/stat > /tmp/state.sid\n"
           "echo $$ > /tmp/state.pid\n");
    for (const bool cleared : {false, true}) {
        const std::string sid = testinside::Run(root, [&] {
            if (::chdir("/tmp") != 0) return std::string("chdir");
            slib::ProgramOptions options;
            // Both options switch together: cleared means a new session and / as the working
            // directory, otherwise neither.
            options.newSession = cleared;
            options.rootDirectory = cleared;
            const std::string outcome = Describe(Start("/bin/state", {"/bin/state"}, options));
            // The caller's session id plus a newline, to compare with the file's text; an
            // unexpected outcome is returned in its place.
            return outcome == "waited exit 0" ? std::to_string(::getsid(0)) + "\n" : outcome;
        });
        const std::string programSid = ReadFile(root.host("/tmp/state.sid"));
        if (cleared) {
            EXPECT_EQ(ReadFile(root.host("/tmp/state.cwd")), "/\n");
            // In a new session the program leads it, so its session id equals its pid and differs
            // from the caller's.
            EXPECT_EQ(programSid, ReadFile(root.host("/tmp/state.pid")));
            EXPECT_NE(programSid, sid);
        } else {
            EXPECT_EQ(ReadFile(root.host("/tmp/state.cwd")), "/tmp\n");
            // Without newSession the program stays in the caller's session.
            EXPECT_EQ(programSid, sid);
        }
    }
}

// What the caller printed before comes first in a file both write to.
TEST(RunProgram, CallersBufferedOutputIsWrittenFirstWhenAskedFor)
{
    ApplianceRoot root;
    for (const bool flush : {true, false}) {
        const std::string got = testinside::Run(root, [&] {
            // With O_APPEND each write lands at the end whichever process makes it, so the order
            // in the file is the order of the writes.
            const int out = ::open("/tmp/shared.out", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::close(out);
            // static, so the buffer is still valid when stdout flushes it after this lambda has
            // returned.
            static char buffer[BUFSIZ];
            // Full buffering keeps "caller;" in memory until a flush.
            std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
            std::fputs("caller;", stdout);
            slib::ProgramOptions options;
            options.flushStdio = flush;
            const std::string outcome =
                Describe(Start("/bin/sh", {"/bin/sh", "-c", "printf 'program;' >> /tmp/shared.out"}, options));
            // Without flushStdio, this flush is what writes "caller;", after the program's text.
            std::fflush(stdout);
            return outcome;
        });
        EXPECT_EQ(got, "waited exit 0");
        EXPECT_EQ(ReadFile(root.host("/tmp/shared.out")), flush ? "caller;program;" : "program;caller;");
    }
}

// Counted by the handlers below and reset before each run.
volatile sig_atomic_t interrupts = 0;
volatile sig_atomic_t quits = 0;

void CountInterrupt(int)
{
    interrupts = interrupts + 1;
}

void CountQuit(int)
{
    quits = quits + 1;
}

// With the shell's handling the caller is not stopped by the terminal's
// keys while the command runs, holds SIGCHLD back, and has it all back
// afterwards; the command gets the keys as the caller had them.
TEST(RunProgram, ShellSignalHandling)
{
    ApplianceRoot root;
    // SigBlk of the caller while waiting, and the command's own, then the
    // command interrupts itself.
    Script(root, "/bin/interrupt",
           "/bin/grep SigBlk /proc/$PPID/status > /tmp/blocked.caller\n"
           "/bin/grep SigBlk /proc/$$/status > /tmp/blocked.command\n"
           "kill -INT $PPID; kill -QUIT $PPID\n"
           "kill -INT $$\n"
           "exit 0\n");
    // The same script runs with shellSignals on and off.
    for (const bool shell : {true, false}) {
        const std::string got = testinside::Run(root, [&] {
            interrupts = 0;
            quits = 0;
            struct sigaction count {};
            sigemptyset(&count.sa_mask);
            // SA_RESTART is set on the caller's handlers; the counts show whether they ran while
            // the command did.
            count.sa_flags = SA_RESTART;
            count.sa_handler = CountInterrupt;
            ::sigaction(SIGINT, &count, nullptr);
            count.sa_handler = CountQuit;
            ::sigaction(SIGQUIT, &count, nullptr);
            slib::ProgramOptions options;
            options.shellSignals = shell;
            const std::string outcome = Describe(Start("/bin/interrupt", {"/bin/interrupt"}, options));
            struct sigaction interrupt {};
            struct sigaction quit {};
            ::sigaction(SIGINT, nullptr, &interrupt);
            ::sigaction(SIGQUIT, nullptr, &quit);
            sigset_t mask;
            ::sigprocmask(SIG_SETMASK, nullptr, &mask);
            // The handlers and the mask are read after the run: they must be the caller's again.
            return outcome + " interrupts=" + std::to_string(interrupts) + " quits=" + std::to_string(quits) +
                   (interrupt.sa_handler == CountInterrupt && quit.sa_handler == CountQuit ? " handlers back"
                                                                                             : " handlers lost") +
                   (sigismember(&mask, SIGCHLD) ? " child blocked" : " child free");
        });
        const std::string childBit = "0000000000010000";  // SIGCHLD (17) in /proc's SigBlk mask
        const std::string blockedCaller = ReadFile(root.host("/tmp/blocked.caller"));
        const std::string blockedCommand = ReadFile(root.host("/tmp/blocked.command"));
        // In both modes the command itself starts with SIGCHLD unblocked.
        EXPECT_THAT(blockedCommand, Not(HasSubstr(childBit)));
        if (shell) {
            // With shell handling, the two signals sent to the caller during the run never reach
            // its handlers, even after the handlers are back, and SIGCHLD was blocked while it
            // waited; the command is still ended by its own SIGINT.
            EXPECT_EQ(got, "waited signal " + std::to_string(SIGINT) +
                               " interrupts=0 quits=0 handlers back child free");
            EXPECT_THAT(blockedCaller, HasSubstr(childBit));
        } else {
            // Without it, each signal reaches the caller's handler once, and SIGCHLD stays
            // unblocked during the wait.
            EXPECT_EQ(got, "waited signal " + std::to_string(SIGINT) +
                               " interrupts=1 quits=1 handlers back child free");
            EXPECT_THAT(blockedCaller, Not(HasSubstr(childBit)));
        }
    }
}

// Written by the caller's signal handler; the program waits for it.
int handled = -1;

void WakeTheProgram(int)
{
    // errno is saved and restored so the write cannot change the errno that the interrupted wait
    // sees.
    const int saved = errno;
    // Writes to the pipe's write end; the newline lets the program's blocked read return.
    [[maybe_unused]] const ssize_t n = ::write(handled, "\n", 1);
    errno = saved;
}

// A signal whose handler interrupts system calls arrives while the caller
// sleeps in the wait: the program signals its parent once /proc shows the
// parent in the wait, and ends only after the handler has run, so the wait
// has been interrupted for certain. The status still comes back, in every
// mode.
TEST(RunProgram, ASignalHandledDuringTheWaitDoesNotEndIt)
{
    ApplianceRoot root;
    // The script closes its stdout, spins until the parent's wchan shows do_wait, sends SIGUSR1,
    // then blocks reading the pipe end named by $1 until the handler writes, and exits 3.
    Script(root, "/bin/interrupt-wait",
           "exec >&-\n"  // the first-line mode reads until the output ends
           "until read -r w < /proc/$PPID/wchan; [ \"$w\" = do_wait ]; do :; done\n"
           "kill -USR1 $PPID\n"
           "read -r x < /proc/self/fd/$1\n"
           "exit 3\n");
    for (const slib::ProgramStdio stdio :
         {slib::ProgramStdio::kNull, slib::ProgramStdio::kOutputToNull, slib::ProgramStdio::kFirstLine}) {
        for (const bool shell : {false, true}) {
            const std::string got = testinside::Run(root, [&] {
                int ends[2];
                // The pipe has no close-on-exec, so the program inherits the read end under the
                // same number.
                if (::pipe(ends) != 0) return std::string("pipe");
                // The handler finds the write end through this global.
                handled = ends[1];
                struct sigaction wake {};
                wake.sa_handler = WakeTheProgram;  // no SA_RESTART
                sigemptyset(&wake.sa_mask);
                ::sigaction(SIGUSR1, &wake, nullptr);
                const std::string reader = std::to_string(ends[0]);
                slib::ProgramOptions options;
                options.stdio = stdio;
                options.firstLineMax = 63;
                options.shellSignals = shell;
                const std::string outcome =
                    Describe(Start("/bin/interrupt-wait", {"/bin/interrupt-wait", reader.c_str()}, options));
                return outcome + (NoChildLeft() ? " no child" : " child left");
            });
            // Every stdio mode, with shellSignals on or off, gets exit 3 and leaves no child.
            EXPECT_EQ(got, "waited exit 3 no child") << static_cast<int>(stdio) << (shell ? " shell" : "");
        }
    }
}

// A caught SIGCHLD that does nothing; combined with SA_NOCLDWAIT, finished children are still not
// kept for wait.
void Nothing(int)
{
}

// A SIGCHLD that would let the kernel reap the program by itself is kept
// from doing so for the length of the run, in every mode, and put back.
TEST(RunProgram, ChildSignalIgnoredByTheCallerKeepsTheStatus)
{
    struct Disposition {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    // The three settings under which a finished child is not kept for wait.
    const std::vector<Disposition> dispositions = {
        {"ignored", SIG_IGN, 0},
        {"no child wait", SIG_DFL, SA_NOCLDWAIT},
        {"handler, no child wait", Nothing, SA_NOCLDWAIT | SA_RESTART},
    };
    ApplianceRoot root;
    for (const Disposition &d : dispositions) {
        for (const slib::ProgramStdio stdio : {slib::ProgramStdio::kNull, slib::ProgramStdio::kFirstLine}) {
            for (const bool shell : {false, true}) {
                const std::string got = testinside::Run(root, [&] {
                    struct sigaction install {};
                    install.sa_handler = d.handler;
                    install.sa_flags = d.flags;
                    sigemptyset(&install.sa_mask);
                    ::sigaction(SIGCHLD, &install, nullptr);
                    slib::ProgramOptions options;
                    options.stdio = stdio;
                    options.firstLineMax = 63;
                    options.shellSignals = shell;
                    // The program prints a line and exits 7, so both the status and the first line
                    // are checked.
                    const slib::ProgramResult r = Start("/bin/sh", {"/bin/sh", "-c", "echo line; exit 7"}, options);
                    struct sigaction after {};
                    ::sigaction(SIGCHLD, nullptr, &after);
                    // Only the handler and the SA_NOCLDWAIT bit are compared; SA_RESTART and the
                    // mask are not.
                    const bool same = after.sa_handler == d.handler &&
                                      (after.sa_flags & SA_NOCLDWAIT) == (d.flags & SA_NOCLDWAIT);
                    return Describe(r) + " " + Escaped(r.firstLine) + (same ? " restored" : " changed") +
                           (NoChildLeft() ? " no child" : " child left");
                });
                // firstLine is non-empty only in first-line mode, and is compared in its escaped
                // form.
                const std::string line = stdio == slib::ProgramStdio::kFirstLine ? "line\\n" : "";
                EXPECT_EQ(got, "waited exit 7 " + line + " restored no child")
                    << d.name << " stdio " << static_cast<int>(stdio) << (shell ? " shell" : "");
            }
        }
    }
}

}  // namespace
