// The updater's reporting: the progress and message files in /tmp (where
// anyone may put something at their names first), the log line of a failed
// command, what the programs it starts may print, and the progress records
// as the web interface reads them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "appliance_root.h"
#include "updater_run.h"

// The reporting module itself is built into this test, so that its writers
// run in forked children inside an appliance, at the moments a test chooses.
#include "progress_file.h"
#include "updater.h"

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

// In a whole update: a copy that fails is logged as from the function that
// ran it, with the command exactly as that function showed it before.
TEST(UpdaterCommandLog, AFailedBackupCopyReadsAsItsShellCommand)
{
    sim::CreateOptions device;
    device.flash.enabled = true;
    UpdaterAppliance box(device);
    box.Package(box.MatchingPackage());
    // The appliance's dd, standing in front of this machine's, fails.
    WriteFile(box.host("/bin/dd"), "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(::chmod(box.host("/bin/dd").c_str(), 0755), 0);
    sim::RunOptions booted;
    booted.uptimeSeconds = 60;
    const testsupport::UpdaterOutcome out = box.Run({}, booted);
    EXPECT_EQ(out.status, 15);
    const std::string command = R"(/bin/dd if="/dev/mtd0" of="/volume1/upd@te/b@ckup/mtd_RedBoot" bs=16384)";
    EXPECT_THAT(out.log, Contains("UPDTBackupOldPartition(N): command=[" + command + "]"));
    EXPECT_THAT(out.log, Contains("UPDTBackupOldPartition(N): failed to execute cmd=[" + command + "], ret = 1"));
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

// ---- The progress writer ----

constexpr char kProgress[] = "/tmp/update.progress";

// Another process that holds the progress file's lock until told to let
// go; it answers each order through a pipe, so nothing waits on time.
class LockHolder {
public:
    LockHolder()
    {
        if (::pipe(order_) != 0 || ::pipe(answer_) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(kProgress, O_RDWR);
            char c = 0;
            if (fd < 0 || ::read(order_[0], &c, 1) != 1 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            if (::write(answer_[1], "l", 1) != 1 || ::read(order_[0], &c, 1) != 1) ::_exit(1);
            ::flock(fd, LOCK_UN);
            ::_exit(::write(answer_[1], "u", 1) == 1 ? 0 : 1);
        }
    }
    ~LockHolder()
    {
        for (int fd : {order_[0], order_[1], answer_[0], answer_[1]}) ::close(fd);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    // Each returns once the holder has done it.
    bool Hold() { return Tell('l'); }
    bool Release() { return Tell('u'); }

private:
    bool Tell(char what)
    {
        char c = 0;
        return ::write(order_[1], &what, 1) == 1 && ::read(answer_[0], &c, 1) == 1 && c == what;
    }
    int order_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Someone else's plain write over the start of the file, without the lock.
void WriteOver(const char *text)
{
    const int fd = ::open(kProgress, O_WRONLY);
    if (fd < 0) return;
    if (::pwrite(fd, text, std::strlen(text), 0) < 0) std::perror("pwrite");
    ::close(fd);
}

// Calls of `write` (made `times` times, with its turn) that changed the
// file's content, as the kernel reports it. Asked after each call: the
// kernel merges a change into one still unread before it.
int ChangingCalls(const char *path, int times, const std::function<void(int)> &write)
{
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0) return -1;
    if (::inotify_add_watch(notify, path, IN_MODIFY) < 0) {
        ::close(notify);
        return -1;
    }
    int count = 0;
    for (int i = 0; i < times; ++i) {
        write(i);
        alignas(struct inotify_event) char events[4096];
        bool changed = false;
        while (::read(notify, events, sizeof events) > 0) changed = true;
        count += changed;
    }
    ::close(notify);
    return count;
}

// One step of a writer's life inside an appliance, and what the file reads
// as after it.
struct Step {
    const char *what;
    std::function<void(UPDTProgressFile &)> act;
    std::string expected;
};

// Runs the steps with one writer (watched by inotify or not) in one child
// inside a fresh appliance; returns what the file read as after each step,
// after the step's name.
std::vector<std::string> Observe(bool watched, const std::string &before, const std::vector<Step> &steps)
{
    testsupport::ApplianceRoot root;
    if (!before.empty()) WriteFile(root.host(kProgress), before);
    WriteFile(root.host("/etc/shadow"), kShadow);
    const int rc = sim::RunFunction(root.path(), [&] {
        UPDTProgressFile writer(kProgress, watched);
        std::string seen;
        for (const Step &step : steps) {
            step.act(writer);
            seen += std::string(step.what) + ": " + ReadRegular(kProgress) + "\n";
        }
        WriteFile("/tmp/seen", seen);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadFile(root.host("/etc/shadow")), kShadow);
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(root.host("/tmp/seen")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::function<void(UPDTProgressFile &)> Record(const char *record)
{
    return [record](UPDTProgressFile &w) { w.Write(record); };
}

struct Story {
    const char *name;
    std::string before;  // the file before the writer starts ("": absent)
    std::vector<Step> steps;
};

void PrintTo(const Story &s, std::ostream *os)
{
    *os << s.name;
}

const Story kStories[] = {
    {"OverTheStartNeverTruncated",
     "P:100:      tail",
     {{"shorter", Record("C:0:      "), "C:0:        tail"}, {"longer", Record("A:-10:      "), "A:-10:      tail"}}},
    {"MadeWhenAbsent", "", {{"first", Record("A:0:      "), "A:0:      "}}},
    {"SameRecordAgainAfterSomeoneWroteOverIt",
     "",
     {{"write", Record("P:60:      "), "P:60:      "},
      {"overwritten", [](UPDTProgressFile &) { WriteOver("X:1:       "); }, "X:1:       "},
      {"same again", Record("P:60:      "), "P:60:      "}}},
    {"SameRecordAgainAfterTruncation",
     "",
     {{"write", Record("P:5:      "), "P:5:      "},
      {"truncated", [](UPDTProgressFile &) { (void)::truncate(kProgress, 0); }, ""},
      {"same again", Record("P:5:      "), "P:5:      "}}},
    {"RemovedMidRunIsMadeAgain",
     "",
     {{"write", Record("P:1:      "), "P:1:      "},
      {"removed", [](UPDTProgressFile &) { ::unlink(kProgress); }, "<absent>"},
      {"same again", Record("P:1:      "), "P:1:      "}}},
    {"ReplacedMidRunIsReopened",
     "",
     {{"write", Record("P:1:      "), "P:1:      "},
      {"replaced",
       [](UPDTProgressFile &) {
           WriteFile("/tmp/new", "Z:99:      ");
           ::rename("/tmp/new", kProgress);
       },
       "Z:99:      "},
      {"same again", Record("P:1:      "), "P:1:       "},
      {"next", Record("P:2:      "), "P:2:       "}}},
    {"LinkPlantedMidRunIsRemoved",
     "",
     {{"write", Record("P:1:      "), "P:1:      "},
      {"planted",
       [](UPDTProgressFile &) {
           (void)::symlink("../etc/shadow", "/tmp/link");
           ::rename("/tmp/link", kProgress);
       },
       "<symlink>"},
      {"next", Record("P:2:      "), "P:2:      "}}},
    {"HeldLockDropsTheRecordWhichIsTriedAgain",
     "",
     {{"write", Record("P:6:      "), "P:6:      "},
      {"held: dropped",
       [](UPDTProgressFile &w) {
           LockHolder holder;
           if (!holder.Hold()) std::abort();
           w.Write("P:7:      ");
           // Whoever writes without waiting is refused at once.
           if (UPDTWriteFileLocked(kProgress, "X", 0) != -2) std::abort();
           if (!holder.Release()) std::abort();
       },
       "P:6:      "},
      {"same after the release", Record("P:7:      "), "P:7:      "}}},
};

class ProgressWriter : public ::testing::TestWithParam<std::tuple<Story, bool>> {};

TEST_P(ProgressWriter, LeavesTheFileAsEachStepExpects)
{
    const auto &[story, watched] = GetParam();
    std::vector<std::string> expected;
    for (const Step &s : story.steps) expected.push_back(std::string(s.what) + ": " + s.expected);
    EXPECT_EQ(Observe(watched, story.before, story.steps), expected);
}

INSTANTIATE_TEST_SUITE_P(Stories, ProgressWriter, ::testing::Combine(::testing::ValuesIn(kStories), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Story, bool>> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "Watched" : "Unwatched");
                         });

// A record the file already holds is not written again; any other is
// (the count of the kernel's modification events).
TEST(ProgressWriterWrites, OnlyRecordsTheFileDoesNotHold)
{
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watched" : "unwatched");
        testsupport::ApplianceRoot root;
        const int rc = sim::RunFunction(root.path(), [&] {
            UPDTProgressFile writer(kProgress, watched);
            writer.Write("P:60:      ");
            const int repeated = ChangingCalls(kProgress, 100, [&](int) { writer.Write("P:60:      "); });
            const int changing =
                ChangingCalls(kProgress, 100, [&](int i) { writer.Write(i % 2 == 0 ? "P:61:      " : "P:62:      "); });
            WriteFile("/tmp/seen", std::to_string(repeated) + " " + std::to_string(changing));
            return 0;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ReadFile(root.host("/tmp/seen")), "0 100");
    }
}

// A reader of the progress file as the web interface reads it, under the
// lock, until told to stop; it reads twice under each lock. Returns 0 when
// every read was one whole record (the file holds exactly one: the writer
// below counts up, so no record is shorter than the one before), the same
// both times, never older than the one read before, and the last was 999.
int ReadRecordsUnderTheLock(int ready, int stop)
{
    const int fd = ::open(kProgress, O_RDONLY);
    if (fd < 0) return 11;
    int last = -1;
    for (int reads = 0;; ++reads) {
        // Asked before the read: the read after the order to stop is made
        // after the writer's last record.
        struct pollfd p {};
        p.fd = stop;
        p.events = POLLIN;
        const bool stopping = ::poll(&p, 1, 0) == 1;
        char a[32] = "", b[32] = "";
        if (::flock(fd, LOCK_SH) != 0) return 12;
        const ssize_t na = ::pread(fd, a, sizeof a - 1, 0);
        sched_yield();
        const ssize_t nb = ::pread(fd, b, sizeof b - 1, 0);
        ::flock(fd, LOCK_UN);
        if (na != nb || std::memcmp(a, b, static_cast<size_t>(na)) != 0) return 13;  // changed under the lock
        int value = -1, end = 0;
        if (na > 0) {
            if (std::sscanf(a, "P:%d:%n", &value, &end) != 1 || std::strcmp(a + end, "      ") != 0) return 14;
            if (value < last) return 15;
            last = value;
        }
        if (reads == 0 && ::write(ready, "r", 1) != 1) return 16;
        if (stopping) return last == 999 ? 0 : 17;
    }
}

TEST(ProgressWriterReaders, UnderTheLockSeeOnlyWholeCurrentRecords)
{
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watched" : "unwatched");
        testsupport::ApplianceRoot root;
        WriteFile(root.host(kProgress), "");
        const int rc = sim::RunFunction(root.path(), [&] {
            int ready[2], stop[2];
            if (::pipe(ready) != 0 || ::pipe(stop) != 0) return 1;
            const pid_t reader = ::fork();
            if (reader == 0) ::_exit(ReadRecordsUnderTheLock(ready[1], stop[0]));
            char c = 0;
            if (::read(ready[0], &c, 1) != 1) return 2;
            UPDTProgressFile writer(kProgress, watched);
            char record[32];
            for (int i = 0; i < 1000; ++i) {
                std::snprintf(record, sizeof record, "P:%d:      ", i);
                writer.Write(record);
            }
            // The last record may have met the reader's lock through all
            // the tries: again, as the run's next report would.
            while (ReadFile(kProgress) != record) writer.Write(record);
            if (::write(stop[1], "s", 1) != 1) return 3;
            int status = 0;
            ::waitpid(reader, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
        });
        EXPECT_EQ(rc, 0);
    }
}

// A whole update: the progress file is opened once, and of the thousands of
// records of the flash phase only those that differ from the one before
// reach the file. (The kernel merges an event into an identical one still
// unread just before it; the closes and reads between keep the opens and
// the writes apart.)
TEST(UpdaterProgressFile, AWholeUpdateOpensItOnceAndWritesOnlyChanges)
{
    sim::CreateOptions device;
    device.flash.enabled = true;
    UpdaterAppliance box(device);
    sim::PackageOptions p = box.MatchingPackage();
    p.images = {{"zImage", 0x180000}, {"rd.bin", 0x300000}};  // 864 chunks written or verified
    box.Package(p);
    const std::string progress = box.host(kProgress);
    WriteFile(progress, "");
    const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(notify, 0);
    ASSERT_GE(::inotify_add_watch(notify, progress.c_str(), IN_OPEN | IN_MODIFY | IN_ACCESS | IN_CLOSE), 0);
    sim::RunOptions booted;
    booted.uptimeSeconds = 60;
    EXPECT_EQ(sim::RunProgram(box.root(), {"/volume1/upd@te/updater"}, booted), 0);
    int opens = 0, writes = 0;
    alignas(struct inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(notify, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
            EXPECT_EQ(e->mask & IN_Q_OVERFLOW, 0u);
            opens += (e->mask & IN_OPEN) != 0;
            writes += (e->mask & IN_MODIFY) != 0;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
    }
    ::close(notify);
    EXPECT_EQ(opens, 1);
    // A 0, 10, 100; P 0, 10, 20, the backup's, 60 to 100; C 0, 100; R 0.
    EXPECT_LE(writes, 80);
    EXPECT_EQ(ReadRegular(progress).rfind("R:0:      ", 0), 0u);
}

}  // namespace
