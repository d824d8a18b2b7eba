// The updater's reporting: the progress and message files in /tmp (where
// anyone may put something at their names first), the log line of a failed
// command, what the programs it starts may print, and the progress records
// as the web interface reads them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "appliance_root.h"
#include "updater_run.h"

// The reporting module itself is built into this test, so that its writers
// run in forked children inside an appliance, at the moments a test chooses.
#include "../../updater/updt_report.cpp"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::UpdaterAppliance;
using testsupport::WriteFile;

namespace {

constexpr char kShadow[] = "root:$1$x9Zs0Qa1$oZp5m3d8a0b1c2d3e4f5g6:14000:0:99999:7:::\n";
constexpr char kSpaceMessage[] =
    "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and restore to "
    "factory default.\"\n";

// What a name holds, seen without following it.
std::string KindOf(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) return "symlink";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "directory";
    if (!S_ISREG(st.st_mode)) return "other";
    return st.st_nlink == 1 ? "file" : "file with " + std::to_string(st.st_nlink) + " names";
}

// Contents of a file that is a regular file; never follows a link (the
// links planted below point to the appliance's /etc only when seen from
// inside) and never opens a FIFO.
std::string ReadRegular(const std::string &path)
{
    return KindOf(path).rfind("file", 0) == 0 ? ReadFile(path) : "<" + KindOf(path) + ">";
}

// Something put at one of the updater's names in /tmp before a run. Links
// are relative, so that they lead to the appliance's own /etc/shadow from
// inside and from outside alike.
struct Plant {
    const char *name;
    std::function<void(const std::string &at, const std::string &shadow)> make;
};

const Plant kPlants[] = {
    {"SymlinkToShadow", [](const std::string &at, const std::string &) { fs::create_symlink("../etc/shadow", at); }},
    {"DanglingSymlink",
     [](const std::string &at, const std::string &) { fs::create_symlink("../etc/shadow.new", at); }},
    {"HardLinkToShadow", [](const std::string &at, const std::string &shadow) { fs::create_hard_link(shadow, at); }},
    {"Fifo", [](const std::string &at, const std::string &) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
    {"EmptyDirectory", [](const std::string &at, const std::string &) { fs::create_directory(at); }},
};

// A run refused for space writes both files: progress records all along and
// the space message at the end of the analysis.
TEST(UpdaterPlantedFiles, AreRemovedNeverFollowedAndTheReportGoesOn)
{
    for (const char *file : {"/tmp/update.progress", "/tmp/update.message"}) {
        for (const Plant &plant : kPlants) {
            SCOPED_TRACE(std::string(file) + " " + plant.name);
            UpdaterAppliance box;
            sim::PackageOptions p = box.MatchingPackage();
            p.extractSizeKib = 10000000;
            box.Package(p);
            const std::string shadow = box.host("/etc/shadow");
            WriteFile(shadow, kShadow);
            plant.make(box.host(file), shadow);

            // Not box.Run(): it reads the files back through whatever they are.
            const std::string before = ReadFile(sim::MessagesPath(box.root()));
            EXPECT_EQ(sim::RunProgram(box.root(), {"/volume1/upd@te/updater"}), 16);

            EXPECT_EQ(ReadFile(shadow), kShadow);
            EXPECT_EQ(KindOf(shadow), "file");
            EXPECT_EQ(KindOf(box.host("/etc/shadow.new")), "absent");
            const std::string progress = ReadRegular(box.host("/tmp/update.progress"));
            EXPECT_EQ(progress, "A:-16:      ");
            EXPECT_EQ(ReadRegular(box.host("/tmp/update.message")), kSpaceMessage);
            const std::string log = ReadFile(sim::MessagesPath(box.root())).substr(before.size());
            EXPECT_THAT(log, HasSubstr(std::string("[") + file + "] was not a file of the updater: removed"));
        }
    }
}

// Only a message file of the updater's own user is rewritten in place: the
// rewrite reads it by name, and in the sticky /tmp another user could swap
// their own file for a link at any moment.
TEST(UpdaterPlantedFiles, MessageFileOfAnotherUserIsReplacedByOneOfTheUpdater)
{
    UpdaterAppliance box;
    sim::PackageOptions p = box.MatchingPackage();
    p.extractSizeKib = 10000000;
    box.Package(p);
    const std::string message = box.host("/tmp/update.message");
    WriteFile(message, "planted=\"1\"\n");
    ASSERT_EQ(::chown(message.c_str(), 1234, 1234), 0);
    EXPECT_EQ(box.Run().status, 16);
    struct stat st {};
    ASSERT_EQ(::lstat(message.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(message), kSpaceMessage);
}

// The writer itself, on names planted inside an appliance: -1, nothing
// written anywhere, and no wait for the other end of a FIFO.
TEST(UpdaterWriteFileLocked, RefusesWhatItMustNotWriteThrough)
{
    for (const Plant &plant : kPlants) {
        SCOPED_TRACE(plant.name);
        testsupport::ApplianceRoot root;
        const std::string shadow = root.host("/etc/shadow");
        WriteFile(shadow, kShadow);
        const std::string at = root.host("/tmp/update.progress");
        plant.make(at, shadow);
        const std::string kind = KindOf(at);
        const int rc = sim::RunFunction(root.path(), [] {
            return UPDTWriteFileLocked("/tmp/update.progress", "R:0:      ", 1) == -1 ? 0 : 1;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ReadFile(shadow), kShadow);
        EXPECT_EQ(KindOf(root.host("/etc/shadow.new")), "absent");
        EXPECT_EQ(KindOf(at), kind);  // refused, left as it was
    }
}

TEST(UpdaterWriteFileLocked, CreatesAnAbsentFileAndWritesOverTheStartOfAnExistingOne)
{
    testsupport::ApplianceRoot root;
    ASSERT_EQ(sim::RunFunction(root.path(), [] { return UPDTWriteFileLocked("/tmp/a", "P:60:      ", 0); }), 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/a")), "P:60:      ");
    WriteFile(root.host("/tmp/b"), "P:100:      and more");
    ASSERT_EQ(sim::RunFunction(root.path(), [] { return UPDTWriteFileLocked("/tmp/b", "C:0:      ", 0); }), 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/b")), "C:0:        and more");
}

// What one command run inside an appliance left in its system log: the
// lines of this test program, line numbers kept.
std::vector<std::string> CommandLog(const testsupport::ApplianceRoot &root, const std::function<int()> &run,
                                    int *result)
{
    const std::string before = ReadFile(sim::MessagesPath(root.path()));
    *result = sim::RunFunction(root.path(), [&] { return run() == 0 ? 0 : 1; });
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(sim::MessagesPath(root.path())).substr(before.size()));
    const std::string tag = std::string("user.err ") + program_invocation_short_name + ": ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(tag, 0) == 0) lines.push_back(line.substr(tag.size()));
    }
    return lines;
}

struct Command {
    const char *name;
    std::vector<const char *> argv;
    int ret;  // the status logged; 0: none
};

void PrintTo(const Command &c, std::ostream *os)
{
    *os << c.name;
}

class UpdaterExecuteArgvAs : public ::testing::TestWithParam<Command> {};

// The failure reads as the shell form's did: the caller's function and line,
// the command as the caller shows it, and the status.
TEST_P(UpdaterExecuteArgvAs, LogsAFailureAsFromTheCallerWithTheShellForm)
{
    const Command &c = GetParam();
    testsupport::ApplianceRoot root;
    std::vector<const char *> argv = c.argv;
    argv.push_back(nullptr);
    const char *shown = R"(/bin/dd if="/volume1/upd@te/b@ckup/mtd_RedBoot Config" of="/dev/mtd6" bs=131072)";
    int result = -1;
    const auto lines = CommandLog(root, [&] { return UPDTExecuteArgvAs("UPDTRollBack", 412, shown, argv.data()); },
                                  &result);
    EXPECT_EQ(result, c.ret == 0 ? 0 : 1);
    if (c.ret == 0) {
        EXPECT_THAT(lines, ::testing::IsEmpty());
    } else {
        EXPECT_THAT(lines, ::testing::ElementsAre("UPDTRollBack(412): failed to execute cmd=[" + std::string(shown) +
                                                  "], ret = " + std::to_string(c.ret)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpdaterExecuteArgvAs,
    ::testing::Values(
        Command{"Success", {"/bin/sh", "-c", "exit 0"}, 0},
        Command{"ExitStatus",
                {"/bin/dd", "if=/volume1/upd@te/b@ckup/mtd_RedBoot Config", "of=/dev/mtd6", "bs=131072"},
                1},
        Command{"KilledBySignal", {"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
        Command{"CannotBeStarted", {"/no/such/program"}, 127}),
    [](const ::testing::TestParamInfo<Command> &p) { return p.param.name; });

TEST(UpdaterExecuteArgv, WithoutAShownFormLogsTheWordsQuotedAsTheShellNeedsThem)
{
    testsupport::ApplianceRoot root;
    const char *const argv[] = {"/bin/sh", "-c", "exit 2", "a \"b\" $c", "", "d=e/f@g", nullptr};
    int result = -1;
    const auto lines = CommandLog(root, [&] { return UPDTExecuteArgv(argv); }, &result);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                              R"(UPDTExecuteArgv\([0-9]+\): failed to execute cmd=\[/bin/sh -c "exit 2" )"
                              R"("a \\"b\\" \\\$c" "" d=e/f@g\], ret = 2)"));
}

// The status of a command survives what the process that waits for it may
// be handed: a signal with a handler that interrupts the wait, and a SIGCHLD
// ignored by whoever started the updater (the kernel would reap the command
// itself). Both command forms.
struct WaitCase {
    const char *name;
    std::function<void()> arrange;
    const char *command;  // run by /bin/sh -c; exits 3 once the arrangement has been tested
};

void CountSignal(int)
{
    static volatile sig_atomic_t count = 0;
    count = count + 1;
}

// The command interrupts its parent once the parent sleeps in the wait for
// it (where /proc shows the wait; without that it just sends the signal).
constexpr char kInterruptTheWait[] =
    "until read -r w < /proc/$PPID/wchan; [ \"$w\" = do_wait ] || [ \"$w\" = 0 ] || [ -z \"$w\" ]; do :; done; "
    "kill -USR1 $PPID; exit 3";

const WaitCase kWaitCases[] = {
    {"SignalDuringTheWait",
     [] {
         struct sigaction sa {};
         sa.sa_handler = CountSignal;  // no SA_RESTART: the wait returns EINTR
         sigemptyset(&sa.sa_mask);
         sigaction(SIGUSR1, &sa, nullptr);
     },
     kInterruptTheWait},
    {"ChildSignalIgnored", [] { signal(SIGCHLD, SIG_IGN); }, "exit 3"},
};

TEST(UpdaterCommandWait, KeepsTheCommandsStatus)
{
    for (const WaitCase &c : kWaitCases) {
        for (const bool viaShell : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (viaShell ? " UPDTExecute" : " UPDTExecuteArgvAs"));
            testsupport::ApplianceRoot root;
            int result = -1;
            const auto lines = CommandLog(
                root,
                [&] {
                    c.arrange();
                    const char *const argv[] = {"/bin/sh", "-c", c.command, nullptr};
                    return viaShell ? UPDTExecute(c.command) : UPDTExecuteArgvAs("main", 1, "the command", argv);
                },
                &result);
            EXPECT_EQ(result, 1);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], HasSubstr("], ret = 3"));
        }
    }
}

// The shell form keeps its results: the exit status, 128 + signal for a
// command killed by one, 127 for one the shell cannot find, -1 for none.
TEST(UpdaterExecute, ResultsAndTheirLogLines)
{
    struct Case {
        const char *command;
        int result;
        std::vector<std::string> lines;
    } cases[] = {
        {"exit 0", 0, {}},
        {"exit 1", 1, {"UPDTExecute(N): failed to execute cmd=[exit 1], ret = 1"}},
        {"kill -9 $$", 1, {"UPDTExecute(N): failed to execute cmd=[kill -9 $$], ret = 137"}},
        {"/no/such/command", 1, {"UPDTExecute(N): failed to execute cmd=[/no/such/command], ret = 127"}},
        {nullptr, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command != nullptr ? c.command : "null");
        testsupport::ApplianceRoot root;
        const std::string before = ReadFile(sim::MessagesPath(root.path()));
        const int rc = sim::RunFunction(root.path(), [&] { return UPDTExecute(c.command) == 0 ? 0 : 1; });
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(testsupport::NormalizeLogLines(ReadFile(sim::MessagesPath(root.path())).substr(before.size()),
                                                 program_invocation_short_name),
                  c.lines);
    }
}

// Whatever a started program prints goes nowhere; the updater's own
// standard output and error stay where they were.
TEST(UpdaterCommandOutput, GoesNowhere)
{
    testsupport::ApplianceRoot root;
    const int rc = sim::RunFunction(root.path(), [] {
        const int seen = ::open("/tmp/seen", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (seen < 0 || ::dup2(seen, STDOUT_FILENO) < 0 || ::dup2(seen, STDERR_FILENO) < 0) return 2;
        const char *const argv[] = {"/bin/sh", "-c", "echo argv-out; echo argv-err >&2", nullptr};
        const char *const line[] = {"/bin/sh", "-c", "echo read-out; echo read-err >&2", nullptr};
        char text[64] = "";
        const bool ran = UPDTExecute("echo shell-out; echo shell-err >&2") == 0 &&
                         UPDTExecuteArgvAs("main", 1, "", argv) == 0 &&
                         UPDTReadCommandLine(line, text, sizeof text) == 9 && std::strcmp(text, "read-out\n") == 0;
        std::fputs("own\n", stderr);
        return ran ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/seen")), "own\n");
}

// The terminal's interrupt key reaches the command the shell runs, not the
// updater, which goes on with the command's result.
TEST(UpdaterExecute, InterruptDuringTheCommandStopsOnlyTheCommand)
{
    testsupport::ApplianceRoot root;
    const std::string before = ReadFile(sim::MessagesPath(root.path()));
    const int rc = sim::RunFunction(root.path(), [] {
        return UPDTExecute("kill -INT $PPID; kill -QUIT $PPID; kill -INT $$") == -1 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_THAT(ReadFile(sim::MessagesPath(root.path())).substr(before.size()),
                HasSubstr("], ret = 130"));
}

// A whole update on a virtual appliance: dd copies the partitions to the
// backup, the shell touches the clean-shutdown marker (and, in the boot
// ramdisk, fails to mount the system volume, which says so on its standard
// error). None of it reaches the terminal of whoever runs the updater.
TEST(UpdaterCommandOutput, AWholeUpdatePrintsNothing)
{
    for (const bool ramdisk : {false, true}) {
        SCOPED_TRACE(ramdisk ? "in the boot ramdisk" : "installed");
        sim::CreateOptions device;
        device.flash.enabled = true;
        device.ramdisk = ramdisk;
        UpdaterAppliance box(device);
        sim::PackageOptions p = box.MatchingPackage();
        p.images = {{"zImage", 0x20000}, {"rd.bin", 0x30000}};
        box.Package(p);
        sim::RunOptions booted;
        booted.uptimeSeconds = 60;
        const int status = sim::RunProgram(
            box.root(), {"/bin/sh", "-c", "/volume1/upd@te/updater > /tmp/terminal 2>&1"}, booted);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadRegular(box.host("/tmp/update.progress")).rfind("R:0:      ", 0), 0u);
        const std::string terminal = ReadFile(box.host("/tmp/terminal"));
        EXPECT_THAT(terminal, Not(HasSubstr("records in")));
        EXPECT_EQ(terminal, "");
    }
}

}  // namespace
