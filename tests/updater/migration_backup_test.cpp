// The backup, rsync and package-data steps of the configuration migration,
// run in process inside virtual appliances: the rsync daemon's files byte
// for byte with their modes and owners, the USB and network backup
// conversions, the configuration backups of the network backup share with
// what peers may have put there, the photo folders, the database commands
// as the stand-in programs recorded them, the dumps, and the SqueezeCenter
// links.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "file_call_trace.h"
#include "inside.h"
#include "migration_backup.h"
#include "package_db_stand_in.h"
#include "run_state.h"
#include "slib/backup.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

sim::CreateOptions WithAccounts()
{
    sim::CreateOptions options;
    options.accounts = sim::Accounts::kLocal;
    return options;
}

// Writes text at a path of the root, makes any missing parent folders and replaces earlier
// content. The chmod afterwards gives exactly the asked mode whatever the umask, so a test can
// start from a 0600 or 0666 file and see the step change it.
void Put(const ApplianceRoot &root, const std::string &path, const std::string &text, mode_t mode = 0644)
{
    const fs::path file = root.host(path);
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the chmod and before any step reads the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(::chmod(file.c_str(), mode), 0) << path;
}

// Makes the folder and any missing parents, then sets the mode of the last folder only; the
// parents keep whatever create_directories gave them.
void Mkdir(const ApplianceRoot &root, const std::string &path, mode_t mode = 0755)
{
    fs::create_directories(root.host(path));
    ASSERT_EQ(::chmod(root.host(path).c_str(), mode), 0) << path;
}

// "0640 0:25", or "missing".
std::string ModeOwner(const ApplianceRoot &root, const std::string &path)
{
    // lstat, not stat, so a link reports its own mode and owner instead of its target's, and a
    // dangling link does not read as "missing".
    struct stat st{};
    if (::lstat(root.host(path).c_str(), &st) != 0) return "missing";
    char text[48];
    // Masking with 07777 drops the file type bits and keeps the permissions plus setuid, setgid
    // and sticky; %04o pads, so a mode of 644 owned by uid 0 and gid 0 prints as "0644 0:0".
    std::snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(st.st_mode & 07777),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    return text;
}

// Gives the target as stored in the link, relative or not, never resolved; any error, such as a
// missing path or one that is not a link, gives "no link" instead of throwing.
std::string LinkOf(const ApplianceRoot &root, const std::string &path)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(root.host(path), ec);
    return ec ? "no link" : target.string();
}

// Names in a folder of the root that begin with prefix.
std::vector<std::string> Named(const ApplianceRoot &root, const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> names;
    // The folder must exist, since this overload of directory_iterator throws otherwise and that
    // fails the test; entries come in no set order, hence the sort below.
    for (const auto &entry : fs::directory_iterator(root.host(folder))) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 is a starts-with test; an empty prefix matches every name, which
        // callers use to list a whole folder.
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The system log of the code run inside: "err: text" per line, the line
// number in its prefix (the first number of the line) written "N".
std::vector<std::string> Log(const ApplianceRoot &root)
{
    // The header skips the facility, keeps the level after the dot as group 1 and skips the tag up
    // to the first ": ". A line "user.err updater: updater.c:123 fail" becomes "err: updater.c:N
    // fail".
    static const std::regex header(R"(^[a-z]+\.([a-z]+) [^:]+: )");
    static const std::regex number("[0-9]+");
    std::vector<std::string> lines;
    for (const std::string &line : testsupport::Lines(root.messages())) {
        std::smatch m;
        // Lines without such a header are left out rather than failing the comparison.
        if (!std::regex_search(line, m, header)) continue;
        const std::string text = m.suffix().str();
        // Only the first number becomes "N", so errno values later in a line stay as they are and
        // are compared exactly.
        lines.push_back(m[1].str() + ": " + std::regex_replace(text, number, "N", std::regex_constants::format_first_only));
    }
    return lines;
}

// Runs a step inside with the flags set by `setUp`; its result as text.
std::string RunStep(const ApplianceRoot &root, int (*step)(UPDTRun &), void (*setUp)(UPDTRun &) = nullptr)
{
    return testinside::Run(root, [&] {
        UPDTRun run;
        if (setUp != nullptr) setUp(run);
        return std::to_string(step(run));
    });
}

// ---------------------------------------------------------------- rsync

constexpr char kConfWithoutChroot[] =
    "uid = 0\n"
    "lock file = /var/run/rsyncd.lock\n"
    "pid file = /var/run/rsyncd.pid\n"
    "[NetBackup]\n"
    "path = /volume1/NetBackup\n";

// One configuration for UpdateRsyncdConf, the text it must end with, and the mode and owner it
// must have then; confMode is not looked at when expected is null.
struct RsyncdConfCase {
    const char *name;
    const char *conf;      // null: no file
    const char *expected;  // null: still no file
    const char *confMode;
};

class RsyncdConf : public ::testing::TestWithParam<RsyncdConfCase> {};

TEST_P(RsyncdConf, GetsTheChrootLineAfterTheLockFileAndTheModesOfBothFiles)
{
    // The conf starts at 0600 and the secrets at 0666 in every case, so the expected modes show
    // the step sets both, even where the text stays the same or no conf exists.
    const RsyncdConfCase &c = GetParam();
    ApplianceRoot root;
    if (c.conf != nullptr) Put(root, "/etc/rsyncd.conf", c.conf, 0600);
    Put(root, "/etc/rsyncd.secrets", "root:x|YWJj\n", 0666);

    // The step's result is not compared here; only the files and the empty log are.
    RunStep(root, &UpdateRsyncdConf);

    if (c.expected == nullptr) {
        EXPECT_EQ(ModeOwner(root, "/etc/rsyncd.conf"), "missing");
    } else {
        EXPECT_EQ(ReadFile(root.host("/etc/rsyncd.conf")), c.expected);
        EXPECT_EQ(ModeOwner(root, "/etc/rsyncd.conf"), c.confMode);
    }
    // The secrets mode is checked in all four cases, NoFile included, so handling the secrets does
    // not hang on the conf being there.
    EXPECT_EQ(ModeOwner(root, "/etc/rsyncd.secrets"), "0640 0:25");
    EXPECT_THAT(Log(root), IsEmpty());
}

// Missing: the chroot line goes right after the lock file line, before the pid file line.
// AlreadyThere: the text is unchanged, yet the mode still moves from 0600 to 0644. NoLockFileLine:
// there is no line to put it after, so the text stays. NoFile: no conf is made.
INSTANTIATE_TEST_SUITE_P(
    Files, RsyncdConf,
    ::testing::Values(
        RsyncdConfCase{"Missing", kConfWithoutChroot,
                       "uid = 0\n"
                       "lock file = /var/run/rsyncd.lock\n"
                       "use chroot = no\n"
                       "pid file = /var/run/rsyncd.pid\n"
                       "[NetBackup]\n"
                       "path = /volume1/NetBackup\n",
                       "0644 0:0"},
        RsyncdConfCase{"AlreadyThere", "lock file = /x\nuse chroot = no\n", "lock file = /x\nuse chroot = no\n",
                       "0644 0:0"},
        RsyncdConfCase{"NoLockFileLine", "uid = 0\n[m]\n", "uid = 0\n[m]\n", "0644 0:0"},
        RsyncdConfCase{"NoFile", nullptr, nullptr, ""}),
    [](const ::testing::TestParamInfo<RsyncdConfCase> &i) { return std::string(i.param.name); });

// Each kind of line the old builds wrote, and what the conversion makes of it.
constexpr char kOldSecrets[] =
    "root:qeQ5ZbTXVdtxE|secret!\n"    // plain, 7 bytes: encoded with its zero byte
    "ann:qeQ5|password\n"             // plain, but Base64 text as well: kept
    "alice:qeYTkV2Zq6Jgo|c2VjcmV0\n"  // Base64 already: kept
    "bob:qeHk8Bz4tGx2s\n"             // no "|": dropped
    "carol:qe1oR7o8Lj7fY|abc\n"       // 3 bytes: encoded without its zero byte
    "dave:qeAb|ab\n"                  // 2 bytes: four characters, no "="
    "  erin:qeCd|YWJj  \n"            // blanks around the line go
    "\n"                              // an empty line: no "|"
    "frank:qeEf|\n"                   // an empty second field is Base64 already
    "gina:qeGh|c2VjcmV0A\n";          // not a multiple of 4: not Base64; 9 bytes, encoded without zero

// Bob's line and the empty line are gone, erin's line lost its blanks and the rest keep their
// order. Lengths follow Base64's four characters per three bytes: root's 7 bytes plus a zero byte
// are 8, so three groups give 12 characters with one "=" of padding; carol's 3 bytes give 4
// characters and gina's 9 give 12.
constexpr char kNewSecrets[] =
    "root:qeQ5ZbTXVdtxE|c2VjcmV0IQA=\n"
    "ann:qeQ5|password\n"
    "alice:qeYTkV2Zq6Jgo|c2VjcmV0\n"
    "carol:qe1oR7o8Lj7fY|YWJj\n"
    "dave:qeAb|YWIA\n"
    "erin:qeCd|YWJj\n"
    "frank:qeEf|\n"
    "gina:qeGh|YzJWamNtVjBB\n";

TEST(RsyncdSecrets, EverySecondFieldBecomesBase64AndLinesWithoutOneAreDropped)
{
    // The file starts at 0644 so the result shows the step narrows the mode; the empty Named
    // result shows that no file with a temporary suffix is left in /etc.
    ApplianceRoot root;
    Put(root, "/etc/rsyncd.secrets", kOldSecrets, 0644);

    EXPECT_EQ(RunStep(root, &CheckAndUpdateRsyncdSecrets), "0");

    EXPECT_EQ(ReadFile(root.host("/etc/rsyncd.secrets")), kNewSecrets);
    EXPECT_EQ(ModeOwner(root, "/etc/rsyncd.secrets"), "0640 0:25");
    EXPECT_THAT(Named(root, "/etc", "rsyncd.secrets."), IsEmpty());
    EXPECT_THAT(Log(root), IsEmpty());
}

// The new file is private from its first byte, made under a name of its own
// (a planted file at a fixed name is never written through), synced before
// it replaces the old one, and the folder synced after.
TEST(RsyncdSecrets, NewFileIsPrivateFromTheStartAndSyncedBeforeTheRename)
{
    ApplianceRoot root;
    // A link at the ".tmp" name points at /etc/victim; the untouched victim and the trace below,
    // where no call names that link, show the step never writes through it.
    Put(root, "/etc/rsyncd.secrets", kOldSecrets, 0644);
    Put(root, "/etc/victim", "untouched\n", 0644);
    ASSERT_EQ(::symlink("/etc/victim", root.host("/etc/rsyncd.secrets.tmp").c_str()), 0);

    const std::string out = testinside::Run(root, [] {
        // The new file's name is "secrets." plus six letters or digits that differ each run. The
        // regex finds it for the callback and masks it as XXXXXX in the trace, so the expected
        // text stays fixed.
        static const std::regex temporary(R"(secrets\.[A-Za-z0-9]{6}$)");
        std::string modes;
        std::string fail;
        // FileCalls runs the function, returns the file calls it made in order, writes any failure
        // of its own into fail, and calls the last argument at each call as it happens.
        const std::vector<testsupport::Call> calls = testsupport::FileCalls(
            [] {
                UPDTRun run;
                return CheckAndUpdateRsyncdSecrets(run) == 0 ? 0 : 1;
            },
            &fail,
            [&modes](const testsupport::Call &call) {
                // At the sync of the new file: what anyone could read of it then.
                struct stat st{};
                // stat at the moment of the temporary file's fsync, so the mode and owner recorded
                // are what the file had while its data went to disk.
                if (call.what == "fsync" && std::regex_search(call.path, temporary) &&
                    ::stat(call.path.c_str(), &st) == 0) {
                    char text[64];
                    std::snprintf(text, sizeof text, "synced with %04o %u:%u\n", st.st_mode & 07777u,
                                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
                    modes += text;
                }
            });
        // fail comes first, so any failure text heads the output and shows plainly in a mismatch;
        // then the modes, then one line per call.
        std::string text = fail + modes;
        for (const testsupport::Call &c : calls) {
            // Only calls under /etc are kept, so reads and writes elsewhere by the step or its
            // libraries do not change the expected trace.
            if (c.path.rfind("/etc", 0) != 0) continue;
            text += c.what + " " + std::regex_replace(c.path, temporary, "secrets.XXXXXX") +
                    (c.to.empty() ? "" : " " + c.to) + (c.result < 0 ? " failed" : "") + "\n";
        }
        return text;
    });

    // One sync record: the new file already had 0640 0:25 when synced. The calls then show
    // creation only under a new name, a sync, the rename over the old file, and a sync of /etc so
    // the rename itself lasts.
    EXPECT_EQ(out,
              "synced with 0640 0:25\n"
              "open excl /etc/rsyncd.secrets.XXXXXX\n"
              "fsync /etc/rsyncd.secrets.XXXXXX\n"
              "rename /etc/rsyncd.secrets.XXXXXX /etc/rsyncd.secrets\n"
              "fsync /etc\n");
    EXPECT_EQ(ReadFile(root.host("/etc/victim")), "untouched\n");
    EXPECT_EQ(ReadFile(root.host("/etc/rsyncd.secrets")), kNewSecrets);
}

// One way for the secrets step to fail and the single log line it must write.
struct SecretsFailureCase {
    const char *name;
    bool directory;  // the secrets path is a folder (read fails); else missing
    const char *log;
};

class RsyncdSecretsFailure : public ::testing::TestWithParam<SecretsFailureCase> {};

TEST_P(RsyncdSecretsFailure, LeavesNoNewFileBehind)
{
    // Both cases must return -1. The prefix below has no dot, so it matches the secrets path
    // itself as well as any temporary name; in the folder case only that folder may remain.
    const SecretsFailureCase &c = GetParam();
    ApplianceRoot root;
    if (c.directory) Mkdir(root, "/etc/rsyncd.secrets");

    EXPECT_EQ(RunStep(root, &CheckAndUpdateRsyncdSecrets), "-1");

    const std::vector<std::string> before = c.directory ? std::vector<std::string>{"rsyncd.secrets"}
                                                         : std::vector<std::string>{};
    EXPECT_EQ(Named(root, "/etc", "rsyncd.secrets"), before) << "only what was there";
    // Exactly one line, giving errno 2 for the missing file and 21 for the folder; ElementsAre
    // fails on any extra line.
    EXPECT_THAT(Log(root), ElementsAre(c.log));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RsyncdSecretsFailure,
    ::testing::Values(
        SecretsFailureCase{"Missing", false,
                           "err: updater.c (CheckAndUpdateRsyncdSecrets):N fail to open [/etc/rsyncd.secrets]! "
                           "errno=2/No such file or directory"},
        SecretsFailureCase{"Unreadable", true,
                           "err: updater.c (CheckAndUpdateRsyncdSecrets):N fail to read [/etc/rsyncd.secrets]! "
                           "errno=21/Is a directory"}),
    [](const ::testing::TestParamInfo<SecretsFailureCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- USB backup

constexpr char kUsbKeys[] =
    "usbbkpshares=\"public,photo\"\n"
    "usbbkpid=\"20081224153000-3\"\n"
    "usbbkpresult=\"success\"\n";

// The set the conversion writes, in the set writer's key order.
std::string LocalSet(const std::string &id, const std::string &shares, const std::string &time,
                     const std::string &result = "success")
{
    // The set file text the conversion writes for one set; only time, id, shares and result vary,
    // and result defaults to "success" for cases whose usbbkpresult says so.
    return "[MyBackupSet]\n"
           "\tlast_bkp_time=\"" + time + "\"\n"
           "\tdest_id=\"" + id + "\"\n"
           "\tdest_share=\"usbbackup\"\n"
           "\tlast_bkp_result=\"" + result + "\"\n"
           "\tbkp_apps=\"\"\n"
           "\tbkp_shares=\"" + shares + "\"\n"
           "\tdest_type=\"usbbkp\"\n"
           "\tincrbkp=\"0\"\n";
}

// What the schedule library says when no cron runs to be told (a set and a
// removal).
const std::vector<std::string> kCronNotTold = {"err: crontab_update_crontab:N Failed to hup crond",
                                               "err: crontab_update_crontab:N Failed to hup crond"};

class UsbBackup : public ::testing::Test {
protected:
    // Reads the root's own vemoinfo files before changing them. defaults_ gets a maxshares of 256
    // appended so the share list can be sized, and each test appends its USB keys to settings_.
    // The crontab holds the old USB job and one other job that must survive.
    void SetUp() override
    {
        defaults_ = ReadFile(root_.host("/etc.defaults/vemoinfo.conf"));
        settings_ = ReadFile(root_.host("/etc/vemoinfo.conf"));
        Put(root_, "/etc.defaults/vemoinfo.conf", defaults_ + "maxshares=\"256\"\n");
        Put(root_, "/etc/crontab",
            "SHELL=/bin/sh\n"
            "30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemousbbkp\n"
            "0\t4\t*\t*\t*\troot\t/usr/bin/other\n");
    }
    // Built at construction, so the root exists with local accounts before SetUp reads from it.
    ApplianceRoot root_{WithAccounts()};
    std::string defaults_;
    std::string settings_;  // without the USB keys
};

TEST_F(UsbBackup, KeysBecomeALocalSetAndTheJobRunsTheSet)
{
    // The keys must leave vemoinfo.conf entirely. The time is the id's first fourteen digits read
    // as year, month, day, hour, minute and second and written "YYYY/MM/DD HH:MM", so the last two
    // digits are dropped. The old job line goes and a new one is appended at the end with the same
    // schedule and user, running the set by name.
    Put(root_, "/etc/vemoinfo.conf", settings_ + kUsbKeys);

    EXPECT_EQ(RunStep(root_, &UPDTConvertUsbBackup), "0");

    EXPECT_EQ(ReadFile(root_.host("/etc/vemolocalbkp.conf")),
              LocalSet("20081224153000-3", "public,photo", "2008/12/24 15:30"));
    EXPECT_EQ(ReadFile(root_.host("/etc/vemoinfo.conf")), settings_);
    EXPECT_EQ(ReadFile(root_.host("/etc/crontab")),
              "SHELL=/bin/sh\n"
              "0\t4\t*\t*\t*\troot\t/usr/bin/other\n"
              "30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\"\n");
    EXPECT_EQ(Log(root_), kCronNotTold);
}

TEST_F(UsbBackup, WithoutShareListTheNormalSharesAreBackedUp)
{
    // With empty keys the shares come from smb.conf; the list holds exactly the two sections
    // appended here, in file order, and the empty id and result give an empty time and result.
    Put(root_, "/etc/vemoinfo.conf", settings_ + "usbbkpshares=\"\"\nusbbkpid=\"\"\nusbbkpresult=\"\"\n");
    const std::string smb = ReadFile(root_.host("/usr/vemo/etc/smb.conf"));
    Put(root_, "/usr/vemo/etc/smb.conf", smb + "[music]\n\tpath=/volume1/music\n[photo]\n\tpath=/volume1/photo\n");

    EXPECT_EQ(RunStep(root_, &UPDTConvertUsbBackup), "0");

    EXPECT_EQ(ReadFile(root_.host("/etc/vemolocalbkp.conf")), LocalSet("", "music,photo", "", ""));
    EXPECT_EQ(ReadFile(root_.host("/etc/vemoinfo.conf")), settings_);
}

struct UsbIdCase {
    const char *name;
    const char *id;
    const char *time;
    bool logged;
};

// The USB fixture run once per id case.
class UsbBackupId : public UsbBackup, public ::testing::WithParamInterface<UsbIdCase> {};

// The time comes from the identifier's first fourteen digits, and only when
// they are there: anything else gives an empty time, never a time made of
// values that were not read.
TEST_P(UsbBackupId, GivesTheLastBackupTimeOnlyFromFourteenDigits)
{
    const UsbIdCase &c = GetParam();
    // No usbbkpresult key here, so the set's result is empty; even with a malformed id the step
    // returns 0 and writes the set, only with no time.
    Put(root_, "/etc/vemoinfo.conf", settings_ + "usbbkpshares=\"public\"\nusbbkpid=\"" + c.id + "\"\n");

    EXPECT_EQ(RunStep(root_, &UPDTConvertUsbBackup), "0");

    EXPECT_EQ(ReadFile(root_.host("/etc/vemolocalbkp.conf")), LocalSet(c.id, "public", c.time, ""));
    std::vector<std::string> logged;
    // The malformed-id line is expected before the two scheduler lines.
    if (c.logged) {
        logged.push_back("err: updater.c:N usbbkpid [" + std::string(c.id) +
                         "] does not begin with a time, the last backup time stays empty");
    }
    logged.insert(logged.end(), kCronNotTold.begin(), kCronNotTold.end());
    EXPECT_EQ(Log(root_), logged);
}

// Dated and DigitsOnly have fourteen digits followed by "-" or by the end. Empty has no digits and
// logs nothing. ShortDate has ten digits before the dash, Letters thirteen and an "x", NoDash
// fifteen digits: one digit too many is refused like one too few.
INSTANTIATE_TEST_SUITE_P(
    Ids, UsbBackupId,
    ::testing::Values(UsbIdCase{"Dated", "20081224153000-3", "2008/12/24 15:30", false},
                      UsbIdCase{"DigitsOnly", "20081224153000", "2008/12/24 15:30", false},
                      UsbIdCase{"Empty", "", "", false},
                      UsbIdCase{"ShortDate", "2008122415-3", "", true},
                      UsbIdCase{"Letters", "2008122415300x-3", "", true},
                      UsbIdCase{"NoDash", "200812241530001", "", true}),
    [](const ::testing::TestParamInfo<UsbIdCase> &i) { return std::string(i.param.name); });

// The defaults' maxshares line for one case and how the log shows its value.
struct MaxSharesCase {
    const char *name;
    const char *line;  // the "maxshares" line of the defaults, or empty
    const char *shown;
};

class UsbBackupMaxShares : public UsbBackup, public ::testing::WithParamInterface<MaxSharesCase> {};

// A share count the list cannot be sized by ends the conversion before
// anything changes: the keys and the job stay for a later run.
TEST_P(UsbBackupMaxShares, RefusesACountTheListCannotBeSizedBy)
{
    const MaxSharesCase &c = GetParam();
    // The defaults are rewritten without the 256 line, so only the case's line, if any, is there.
    // The step must return -1 with no set file, the keys still in vemoinfo.conf and the crontab
    // byte for byte as before, logging the value as read.
    Put(root_, "/etc.defaults/vemoinfo.conf", defaults_ + c.line);
    Put(root_, "/etc/vemoinfo.conf", settings_ + kUsbKeys);
    const std::string crontab = ReadFile(root_.host("/etc/crontab"));

    EXPECT_EQ(RunStep(root_, &UPDTConvertUsbBackup), "-1");

    EXPECT_EQ(ModeOwner(root_, "/etc/vemolocalbkp.conf"), "missing");
    EXPECT_EQ(ReadFile(root_.host("/etc/vemoinfo.conf")), settings_ + kUsbKeys);
    EXPECT_EQ(ReadFile(root_.host("/etc/crontab")), crontab);
    EXPECT_THAT(Log(root_), ElementsAre("err: updater.c:N invalid maxshares [" + std::string(c.shown) +
                                        "] in [/etc.defaults/vemoinfo.conf]!!"));
}

// Missing shows as an empty value; zero and negative counts are refused like text; Huge does not
// fit a 32-bit int, and IntOverflow is refused although it does fit one.
INSTANTIATE_TEST_SUITE_P(
    Counts, UsbBackupMaxShares,
    ::testing::Values(MaxSharesCase{"Missing", "", ""}, MaxSharesCase{"Zero", "maxshares=\"0\"\n", "0"},
                      MaxSharesCase{"Negative", "maxshares=\"-5\"\n", "-5"},
                      MaxSharesCase{"Huge", "maxshares=\"99999999999\"\n", "99999999999"},
                      MaxSharesCase{"IntOverflow", "maxshares=\"4356001\"\n", "4356001"},
                      MaxSharesCase{"Text", "maxshares=\"many\"\n", "many"}),
    [](const ::testing::TestParamInfo<MaxSharesCase> &i) { return std::string(i.param.name); });

TEST_F(UsbBackup, ADeviceWithLocalSetsKeepsItsKeys)
{
    // With a set file already there, the step returns 0 and changes neither the keys, the set file
    // nor the crontab, so the old USB job keeps running.
    Put(root_, "/etc/vemoinfo.conf", settings_ + kUsbKeys);
    Put(root_, "/etc/vemolocalbkp.conf", "[daily]\n\tdest_type=\"usb\"\n", 0600);
    const std::string crontab = ReadFile(root_.host("/etc/crontab"));

    EXPECT_EQ(RunStep(root_, &UPDTConvertUsbBackup), "0");

    EXPECT_EQ(ReadFile(root_.host("/etc/vemoinfo.conf")), settings_ + kUsbKeys);
    EXPECT_EQ(ReadFile(root_.host("/etc/vemolocalbkp.conf")), "[daily]\n\tdest_type=\"usb\"\n");
    EXPECT_EQ(ReadFile(root_.host("/etc/crontab")), crontab);
}

// ---------------------------------------------------------------- network backup

constexpr char kShare[] = "/var/services/NetBackup";

std::string SetsInside()
{
    // Must run inside, where the backup library reads the root's set file. The library allocates
    // the array and its sets, and the count it returns is also what frees them; one line per set
    // in the order the library gives.
    void **sets = nullptr;
    const int n = VEMOBackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
    std::string text;
    for (int i = 0; i < n; ++i) {
        const auto *set = static_cast<const VEMONETBKPCONF *>(sets[i]);
        text += std::string(set->szName) + ": shares=" + set->szShares + " server=" + set->szServer + "\n";
    }
    VEMOBackupConfFreeAll(sets, n, BACKUP_TYPE_NETBKP);
    return text;
}

TEST(NetBackupSets, EachSetBacksUpTheShareOfItsOwnName)
{
    ApplianceRoot root;
    // docs has an empty share list and media none. After the conversion each set's shares are its
    // own name and the server is kept, while the file keeps mode 0600 and owner 0:0.
    Put(root, "/etc/vemonetbkp.conf",
        "[docs]\n\tbkp_server=\"nas2\"\n\tbkp_shares=\"\"\n"
        "[media]\n\tbkp_server=\"nas3\"\n",
        0600);

    const std::string out = testinside::Run(root, [] {
        UPDTRun run;
        const int rc = UPDTConvertNetBackup(run);
        return std::to_string(rc) + "\n" + SetsInside();
    });

    EXPECT_EQ(out, "0\ndocs: shares=docs server=nas2\nmedia: shares=media server=nas3\n");
    EXPECT_EQ(ModeOwner(root, "/etc/vemonetbkp.conf"), "0600 0:0");
    EXPECT_THAT(Log(root), IsEmpty());
}

// What a source folder of the share holds, as a peer may have left it, and
// where its configuration backup is afterwards.
struct ConfigBackupCase {
    const char *name;
    void (*make)(const ApplianceRoot &, const std::string &src);
    const char *configAfter;  // what "<src>/configbackup.dss" is afterwards
    const char *appAfter;     // what "<src>/@app/configbackup.dss" is afterwards
    const char *log;          // null: nothing logged
};

std::string Content(const ApplianceRoot &root, const std::string &path)
{
    // lstat leaves only the last part of the path unfollowed: a link there shows as "link to" its
    // stored target, while a link earlier in the path is followed, which the AppIsALinkOutside
    // case relies on.
    struct stat st{};
    if (::lstat(root.host(path).c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "link to " + LinkOf(root, path);
    if (S_ISDIR(st.st_mode)) return "folder";
    return ReadFile(root.host(path));
}

class ConfigBackups : public ::testing::TestWithParam<ConfigBackupCase> {};

TEST_P(ConfigBackups, MoveIntoTheAppFolderOnlyThroughRealFolders)
{
    const ConfigBackupCase &c = GetParam();
    // The step works through /var/services/NetBackup, as the log paths show, while the test builds
    // and inspects through /volume1/NetBackup. /outside/configbackup.dss is where the links in
    // some cases lead; it must stay as it was, with no @app made beside it.
    ApplianceRoot root;
    // The share is a link to its volume folder, as on the appliance.
    Mkdir(root, "/volume1/NetBackup");
    fs::create_directories(root.host("/var/services"));
    ASSERT_EQ(::symlink("/volume1/NetBackup", root.host(kShare).c_str()), 0);
    Put(root, "/outside/configbackup.dss", "not a peer's\n");
    // Made and looked at from outside through the volume's folder.
    const std::string src = "/volume1/NetBackup/nas3";
    c.make(root, src);

    const std::string out = testinside::Run(root, [] { return std::to_string(MoveNetBackupConfigFiles()); });

    // Only the cases with a log line fail, and exactly those return -1.
    EXPECT_EQ(out, c.log == nullptr ? "0" : "-1");
    EXPECT_EQ(Content(root, src + "/configbackup.dss"), c.configAfter);
    EXPECT_EQ(Content(root, src + "/@app/configbackup.dss"), c.appAfter);
    EXPECT_EQ(ReadFile(root.host("/outside/configbackup.dss")), "not a peer's\n");
    EXPECT_EQ(Content(root, "/outside/@app"), "missing");
    if (c.log == nullptr) {
        EXPECT_THAT(Log(root), IsEmpty());
    } else {
        EXPECT_THAT(Log(root), ElementsAre(c.log));
    }
}

// NoAppFolder: @app is made and the backup moves in. AppFolderWithAnOlderBackup: the newer file
// replaces the older. AppIsAFile: the move fails with errno 20 and the backup stays. SourceIsAFile
// and NoBackup: nothing moves and no @app is made. BackupIsALink: the link itself stays in place,
// unmoved.
INSTANTIATE_TEST_SUITE_P(
    Sources, ConfigBackups,
    ::testing::Values(
        ConfigBackupCase{"NoAppFolder",
                         [](const ApplianceRoot &r, const std::string &s) { Put(r, s + "/configbackup.dss", "cfg\n"); },
                         "missing", "cfg\n", nullptr},
        ConfigBackupCase{"AppFolderWithAnOlderBackup",
                         [](const ApplianceRoot &r, const std::string &s) {
                             Put(r, s + "/configbackup.dss", "new\n");
                             Put(r, s + "/@app/configbackup.dss", "old\n");
                         },
                         "missing", "new\n", nullptr},
        ConfigBackupCase{"AppIsAFile",
                         [](const ApplianceRoot &r, const std::string &s) {
                             Put(r, s + "/configbackup.dss", "cfg\n");
                             Put(r, s + "/@app", "a file\n");
                         },
                         "cfg\n", "missing",
                         "err: updater.c:N Failed to move [/var/services/NetBackup/nas3/configbackup.dss] to "
                         "[/var/services/NetBackup/nas3/@app/configbackup.dss], errno=[20/Not a directory]"},
        ConfigBackupCase{"AppIsALinkOutside",
                         [](const ApplianceRoot &r, const std::string &s) {
                             Put(r, s + "/configbackup.dss", "cfg\n");
                             // From /volume1/NetBackup/nas3, "../../../outside" climbs to
                             // NetBackup, volume1 and the root, so @app leads to /outside; the
                             // step refuses it like a file, with errno 20, although it leads to a
                             // folder.
                             ASSERT_EQ(::symlink("../../../outside", r.host(s + "/@app").c_str()), 0);
                         },
                         "cfg\n", "not a peer's\n",
                         "err: updater.c:N Failed to move [/var/services/NetBackup/nas3/configbackup.dss] to "
                         "[/var/services/NetBackup/nas3/@app/configbackup.dss], errno=[20/Not a directory]"},
        ConfigBackupCase{"SourceIsALinkOutside",
                         [](const ApplianceRoot &r, const std::string &s) {
                             // The link sits in /volume1/NetBackup, so "../../outside" also
                             // reaches /outside; the source is skipped without a log, and
                             // configAfter shows /outside's own file read through the link.
                             ASSERT_EQ(::symlink("../../outside", r.host(s).c_str()), 0);
                         },
                         "not a peer's\n", "missing", nullptr},
        ConfigBackupCase{"SourceIsAFile",
                         [](const ApplianceRoot &r, const std::string &s) { Put(r, s, "a file\n"); }, "missing",
                         "missing", nullptr},
        ConfigBackupCase{"BackupIsALink",
                         [](const ApplianceRoot &r, const std::string &s) {
                             Mkdir(r, s);
                             ASSERT_EQ(::symlink("../../../outside/configbackup.dss",
                                                 r.host(s + "/configbackup.dss").c_str()),
                                       0);
                         },
                         "link to ../../../outside/configbackup.dss", "missing", nullptr},
        ConfigBackupCase{"NoBackup", [](const ApplianceRoot &r, const std::string &s) { Put(r, s + "/data", "d\n"); },
                         "missing", "missing", nullptr}),
    [](const ::testing::TestParamInfo<ConfigBackupCase> &i) { return std::string(i.param.name); });

TEST(ConfigBackupFolder, IsMadeOpenToEveryone)
{
    ApplianceRoot root;
    Put(root, std::string(kShare) + "/nas3/configbackup.dss", "cfg\n");

    // umask 022 is set inside the run, so a 0777 folder cannot come from a creation mode alone,
    // which the umask would narrow to 0755. The share here is a plain folder, not a link.
    EXPECT_EQ(testinside::Run(root, [] {
                  ::umask(022);
                  return std::to_string(MoveNetBackupConfigFiles());
              }),
              "0");

    EXPECT_EQ(ModeOwner(root, std::string(kShare) + "/nas3/@app"), "0777 0:0");
    EXPECT_EQ(ReadFile(root.host(std::string(kShare) + "/nas3/@app/configbackup.dss")), "cfg\n");
}

TEST(ConfigBackupFolder, MissingShareIsNoFailure)
{
    ApplianceRoot root;
    // A fresh root has no NetBackup share; the step must treat that as nothing to do and log
    // nothing.
    EXPECT_EQ(testinside::Run(root, [] { return std::to_string(MoveNetBackupConfigFiles()); }), "0");
    EXPECT_THAT(Log(root), IsEmpty());
}

// ---------------------------------------------------------------- photo folders

TEST(PhotoFolders, ThumbnailFoldersAndWhatTheyHoldBecomeOpen)
{
    ApplianceRoot root;
    // Files start at 0600 and the two @eaDir folders at 0700. Afterwards every @eaDir folder, at
    // any depth, and each file in them must be 0777, while a photo outside them keeps 0600; the
    // parents made by Put are not checked.
    Put(root, "/var/services/photo/2008/@eaDir/thumb.jpg", "t\n", 0600);
    Put(root, "/var/services/photo/2008/xmas/@eaDir/thumb.jpg", "t\n", 0600);
    Put(root, "/var/services/photo/2008/xmas/pic.jpg", "p\n", 0600);
    ASSERT_EQ(::chmod(root.host("/var/services/photo/2008/@eaDir").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(root.host("/var/services/photo/2008/xmas/@eaDir").c_str(), 0700), 0);

    EXPECT_EQ(RunStep(root, &UPDTOpenPhotoEaDir), "0");

    for (const char *path : {"/var/services/photo/2008/@eaDir", "/var/services/photo/2008/@eaDir/thumb.jpg",
                             "/var/services/photo/2008/xmas/@eaDir", "/var/services/photo/2008/xmas/@eaDir/thumb.jpg"}) {
        EXPECT_EQ(ModeOwner(root, path), "0777 0:0") << path;
    }
    EXPECT_EQ(ModeOwner(root, "/var/services/photo/2008/xmas/pic.jpg"), "0600 0:0");
}

// ---------------------------------------------------------------- databases

std::vector<std::string> DbCalls(const ApplianceRoot &root)
{
    // One line per program run inside, in the order they ran, as recorded by the programs the
    // database root installs.
    return testsupport::Lines(ReadFile(root.host(sim::kPackageDbCallsPath)));
}

// A root with the accounts su looks "admin" up in, and the stand-ins.
class DatabaseRoot : public ApplianceRoot {
public:
    // The install call returns error text, empty on success; EXPECT lets a failure go on to fail
    // again on the calls.
    DatabaseRoot() : ApplianceRoot(WithAccounts()) { EXPECT_EQ(sim::InstallPackageDbStandIns(path()), ""); }
};

// Recorded calls show the program path, then each argument in double quotes.
const char kStart[] = "/usr/vemo/etc/rc.d/S20pgsql.sh \"start\"";
const char kAlterTimetaken[] =
    "/usr/vemo/pgsql/bin/psql \"photo\" \"-c\" \"ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)\"";
const char kAlterAdmin[] =
    "/usr/vemo/pgsql/bin/psql \"photo\" \"-c\" \"ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false\"";
const char kVideoComment[] =
    "/usr/vemo/pgsql/bin/psql \"photo\" \"-c\" \"CREATE TABLE video_comment(id serial NOT NULL,path text NOT "
    "NULL,name varchar(100),email varchar(128),comment text,date timestamp,updated char(1),CONSTRAINT "
    "video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;\"";
const char kVideoDesc[] =
    "/usr/vemo/pgsql/bin/psql \"photo\" \"-c\" \"CREATE TABLE video_desc(id serial NOT NULL,path text NOT NULL, "
    "title text, description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT "
    "video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;\"";
const char kDropdb[] = "/usr/vemo/pgsql/bin/dropdb \"mediaserver\"";
const char kReindex[] = "/usr/vemo/bin/vemoindex \"-R\" \"all\"";

std::string Su(const std::string &command)
{
    std::string quoted;
    for (char ch : command) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    return "su \"-l\" \"admin\" \"-c\" \"" + quoted + "\"";
}

std::string Dump(const std::string &database)
{
    // pg_dump is run directly, not through su, unlike the psql and dropdb commands.
    return "/usr/vemo/pgsql/bin/pg_dump \"-C\" \"-o\" \"-U\" \"admin\" \"" + database + "\"";
}

std::string DumpText(const std::string &database)
{
    // The text the installed pg_dump writes for a database, so a whole dump file can be compared
    // exactly.
    return "--\n-- PostgreSQL database dump of " + database + "\n--\n\nCREATE DATABASE " + database +
           " WITH OWNER = admin;\n\\connect " + database + "\n";
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    // Joins the parts in the order given, keeping duplicates.
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each statement appears twice: first the su call carrying it as one shell string with single
// quotes, then the psql run that string started, with the statement as one argument.
const std::vector<std::string> kBit0 = {
    Su("/usr/vemo/pgsql/bin/psql photo -c 'ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)'"),
    kAlterTimetaken,
    Su("/usr/vemo/pgsql/bin/psql photo -c 'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false'"),
    kAlterAdmin,
};
const std::vector<std::string> kBit1 = {
    Su("/usr/vemo/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial NOT NULL,path text NOT NULL,name "
       "varchar(100),email varchar(128),comment text,date timestamp,updated char(1),CONSTRAINT "
       "video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;'"),
    kVideoComment,
    Su("/usr/vemo/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT NULL,path text NOT NULL, title "
       "text, description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT video_path_key "
       "UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;'"),
    kVideoDesc,
};
const std::vector<std::string> kDrop = {Su("/usr/vemo/pgsql/bin/dropdb mediaserver"), kDropdb};

// bits goes to PhotoDbUpdateBits, drop and dump to the two flags; step is every call expected
// between the start and the reindex.
struct DatabaseCase {
    const char *name;
    int bits;
    int drop;
    int dump;
    std::vector<std::string> step;  // calls of the step, after the server's start
};

class Databases : public ::testing::TestWithParam<DatabaseCase> {};

// The commands of the flags set, in their fixed order, then the index.
TEST_P(Databases, StepRunsTheCommandsOfItsFlagsInOrder)
{
    // In every case the server start comes first and the reindex last; between them come bit 0,
    // bit 1, the drop and the dumps, always in that order. Only bit 1 writes a log line.
    const DatabaseCase &c = GetParam();
    DatabaseRoot root;
    const std::string out = testinside::Run(root, [&] {
        UPDTRun run;
        run.PhotoDbUpdateBits = c.bits;
        run.gblDropMediaServerDb = c.drop;
        run.gblDumpPackageDbs = c.dump;
        return std::to_string(UPDTDatabaseStep(run));
    });
    EXPECT_EQ(out, "0");
    EXPECT_EQ(DbCalls(root), Concat({{kStart}, c.step, {kReindex}}));
    const std::vector<std::string> logged = c.bits & 2 ? std::vector<std::string>{"err: Update photo db to add video tables"}
                                                        : std::vector<std::string>{};
    EXPECT_EQ(Log(root), logged);
}

std::vector<std::string> Dumps()
{
    // The dump order; the files are listed later by name, so their order there differs.
    return {Dump("photo"), Dump("download"), Dump("surveillance"), Dump("roundcubemail")};
}

INSTANTIATE_TEST_SUITE_P(
    Flags, Databases,
    ::testing::Values(DatabaseCase{"Bit0", 1, 0, 0, kBit0}, DatabaseCase{"Bit1", 2, 0, 0, kBit1},
                      DatabaseCase{"BothBits", 3, 0, 0, Concat({kBit0, kBit1})},
                      DatabaseCase{"Drop", 0, 1, 0, kDrop}, DatabaseCase{"Dump", 0, 0, 1, Dumps()},
                      DatabaseCase{"All", 3, 1, 1, Concat({kBit0, kBit1, kDrop, Dumps()})}),
    [](const ::testing::TestParamInfo<DatabaseCase> &i) { return std::string(i.param.name); });

TEST(DatabaseStep, AServerThatDoesNotStartIsLoggedAndTheCommandsStillRun)
{
    // The config line makes the server's start fail. The step must log that, still run both
    // statements, which each log a failure, still reindex, and return 0.
    DatabaseRoot root;
    std::ofstream(root.host("/.vemosim/config"), std::ios::app) << "pgsql.fail.start=3\n";

    EXPECT_EQ(RunStep(root, &UPDTDatabaseStep, [](UPDTRun &run) { run.PhotoDbUpdateBits = 1; }), "0");

    EXPECT_EQ(DbCalls(root), Concat({{kStart}, kBit0, {kReindex}}));
    // The log shows the su command as shell text, without the quotes the recorded calls put round
    // each argument.
    const std::string su =
        "err: UPDTExecute(N): failed to execute cmd=[su -l admin -c \"/usr/vemo/pgsql/bin/psql photo -c ";
    EXPECT_THAT(Log(root),
                ElementsAre("err: main: N: failed to start postgre database.",
                            su + "'ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)'\"], ret = 2",
                            su + "'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false'\"], ret = 2"));
}

// The dumps land in the volume's folder whatever its path holds: the path
// reaches the programs as an argument, never as shell text.
TEST(DatabaseDumps, AreWholeFilesInTheVolumeWhateverItsPath)
{
    // The volume path holds ";" and a space: had it gone through a shell, the text after the first
    // ";" would run touch and make /pwned. Mkdir makes a folder "v;touch " with "pwned;" inside
    // it, and neither /pwned nor /v may exist afterwards.
    DatabaseRoot root;
    const std::string volume = "/v;touch /pwned;";
    Mkdir(root, volume);

    const std::string out = testinside::Run(root, [&] {
        UPDTRun run;
        // snprintf keeps the copy within gszVolume and ends it with a zero byte.
        std::snprintf(run.gszVolume, sizeof run.gszVolume, "%s", volume.c_str());
        run.gblDumpPackageDbs = 1;
        return std::to_string(UPDTDatabaseStep(run));
    });

    EXPECT_EQ(out, "0");
    const std::string folder = volume + "/.@pgsql_upgrade";
    // Named sorts, so the order here is by name rather than the dump order.
    EXPECT_EQ(Named(root, folder, ""),
              (std::vector<std::string>{"download.sql", "photo.sql", "roundcubemail.sql", "surveillance.sql"}));
    for (const char *db : {"photo", "download", "surveillance", "roundcubemail"}) {
        EXPECT_EQ(ReadFile(root.host(folder + "/" + db + ".sql")), DumpText(db)) << db;
        EXPECT_EQ(ModeOwner(root, folder + "/" + db + ".sql"), "0644 0:0") << db;
    }
    EXPECT_EQ(ModeOwner(root, "/pwned"), "missing");
    EXPECT_EQ(ModeOwner(root, "/v"), "missing");
    EXPECT_THAT(Log(root), IsEmpty());
}

TEST(DatabaseDumps, AFailedDumpLeavesNoFileOfItsOwn)
{
    // The config line makes only the download dump fail. Its file must be absent, not partly
    // written, while the other three are there; the step still returns 0, and the log shows the
    // failed command as shell text redirected into the volume.
    DatabaseRoot root;
    std::ofstream(root.host("/.vemosim/config"), std::ios::app) << "pg_dump.fail.download=1\n";

    EXPECT_EQ(RunStep(root, &UPDTDatabaseStep, [](UPDTRun &run) { run.gblDumpPackageDbs = 1; }), "0");

    EXPECT_EQ(Named(root, "/volume1/.@pgsql_upgrade", ""),
              (std::vector<std::string>{"photo.sql", "roundcubemail.sql", "surveillance.sql"}));
    EXPECT_THAT(Log(root),
                ElementsAre("err: UpdatePackageDatabases(N): failed to execute cmd=[/usr/vemo/pgsql/bin/pg_dump -C -o -U admin "
                            "download > /volume1/.@pgsql_upgrade/download.sql], ret = 1"));
}

// ---------------------------------------------------------------- SqueezeCenter

constexpr char kPackageSys[] = "/var/packages/SqueezeCenter/target/MySQL/errmsg.sys";
constexpr char kPackageTxt[] = "/var/packages/SqueezeCenter/target/MySQL/errmsg.txt";
constexpr char kSystemSys[] = "/usr/vemo/mysql/share/mysql/english/errmsg.sys";
constexpr char kSystemTxt[] = "/usr/vemo/mysql/share/mysql/errmsg.txt";

// One starting state for the package's errmsg.sys, what Content must show of it afterwards, and
// the single log line, if any.
struct RelinkCase {
    const char *name;
    void (*make)(const ApplianceRoot &);  // the package's errmsg.sys
    const char *after;                    // Content of it afterwards
    const char *log;
};

class SqueezeCenter : public ::testing::TestWithParam<RelinkCase> {};

TEST_P(SqueezeCenter, ReplacesOnlyAFileThatIsNoLinkYet)
{
    // Both system files exist and the package's errmsg.txt is a regular file in every case, so it
    // is always replaced by a link to kSystemTxt; only errmsg.sys varies.
    const RelinkCase &c = GetParam();
    ApplianceRoot root;
    Put(root, kSystemSys, "system sys\n");
    Put(root, kSystemTxt, "system txt\n");
    Mkdir(root, "/var/packages/SqueezeCenter/target/MySQL");
    c.make(root);
    Put(root, kPackageTxt, "package txt\n");

    EXPECT_EQ(RunStep(root, &UPDTRelinkSqueezeCenter), "0");

    EXPECT_EQ(Content(root, kPackageSys), c.after);
    EXPECT_EQ(Content(root, kPackageTxt), std::string("link to ") + kSystemTxt);
    // Exactly two names must remain in the folder, even in the Folder case where removal fails, so
    // no temporary link is left behind.
    EXPECT_THAT(Named(root, "/var/packages/SqueezeCenter/target/MySQL", ""), ElementsAre("errmsg.sys", "errmsg.txt"))
        << "no temporary link left";
    if (c.log == nullptr) {
        EXPECT_THAT(Log(root), IsEmpty());
    } else {
        EXPECT_THAT(Log(root), ElementsAre(c.log));
    }
}

// RegularFile becomes a link to kSystemSys. An existing link is kept as it is, even one whose
// target does not exist. A folder is kept and logged, and the step still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Files, SqueezeCenter,
    ::testing::Values(
        RelinkCase{"RegularFile", [](const ApplianceRoot &r) { Put(r, kPackageSys, "package sys\n"); },
                   "link to /usr/vemo/mysql/share/mysql/english/errmsg.sys", nullptr},
        RelinkCase{"AlreadyALink",
                   [](const ApplianceRoot &r) { ASSERT_EQ(::symlink("/elsewhere", r.host(kPackageSys).c_str()), 0); },
                   "link to /elsewhere", nullptr},
        RelinkCase{"Folder", [](const ApplianceRoot &r) { Mkdir(r, kPackageSys); }, "folder",
                   "err: UPDTUpdateConfig(N) Failed to remove errmsg.sys in Squeeze Center."}),
    [](const ::testing::TestParamInfo<RelinkCase> &i) { return std::string(i.param.name); });

TEST(SqueezeCenterMissing, LeavesMissingFilesMissing)
{
    ApplianceRoot root;
    // With neither the package's files nor the system files present, nothing is made, and that is
    // not an error.
    EXPECT_EQ(RunStep(root, &UPDTRelinkSqueezeCenter), "0");
    EXPECT_EQ(Content(root, kPackageSys), "missing");
    EXPECT_EQ(Content(root, kPackageTxt), "missing");
    EXPECT_THAT(Log(root), IsEmpty());
}

// ---------------------------------------------------------------- old firmware

sim::CreateOptions OldRoot(int build)
{
    // Options for a root laid out as the given build left it, with the old configuration files and
    // local accounts.
    sim::CreateOptions options = WithAccounts();
    options.buildNumber = build;
    options.oldConfig = true;
    return options;
}

// A root of an old build has what each step of this kind converts, in the
// old form: after the steps, the new form.
TEST(OldFirmwareRoot, StepsOfAnOldBuildConvertWhatItLeft)
{
    ApplianceRoot root(OldRoot(424));
    // The ASSERTs check that the root really holds the old forms before anything runs, so the
    // later checks show conversion rather than a root that was new already.
    ASSERT_THAT(ReadFile(root.host("/etc/rsyncd.conf")), Not(HasSubstr("use chroot = no")));
    ASSERT_THAT(ReadFile(root.host("/etc/vemoinfo.conf")), HasSubstr("usbbkpid=\"20081224153000-3\""));

    const std::string out = testinside::Run(root, [] {
        UPDTRun run;
        run.PhotoDbUpdateBits = 3;
        // One UPDTRun is shared by all the steps, so the database flags set here reach
        // UPDTDatabaseStep; each step adds one digit, and seven "0" digits mean each of the seven
        // succeeded.
        run.gblDropMediaServerDb = run.gblDumpPackageDbs = 1;
        std::string r;
        for (int (*step)(UPDTRun &) : {&UpdateRsyncdConf, &CheckAndUpdateRsyncdSecrets, &UPDTConvertUsbBackup,
                                       &UPDTConvertNetBackup, &UPDTOpenPhotoEaDir, &UPDTDatabaseStep,
                                       &UPDTRelinkSqueezeCenter}) {
            r += std::to_string(step(run));
        }
        return r + "\n" + SetsInside();
    });

    EXPECT_EQ(out,
              "0000000\n"
              "docs: shares=docs server=nas2\nmedia: shares=media server=nas2\noffice: shares=office server=nas2\n");
    EXPECT_THAT(ReadFile(root.host("/etc/rsyncd.conf")),
                HasSubstr("lock file = /var/run/rsyncd.lock\nuse chroot = no\n"));
    // The secrets file must end with three lines, each second field in Base64, and mode 0640 0:25.
    EXPECT_EQ(ReadFile(root.host("/etc/rsyncd.secrets")),
              "root:qeQ5ZbTXVdtxE|c2VjcmV0IQA=\n"
              "alice:qeYTkV2Zq6Jgo|c2VjcmV0AA==\n"
              "carol:qe1oR7o8Lj7fY|YWJj\n");
    EXPECT_EQ(ModeOwner(root, "/etc/rsyncd.secrets"), "0640 0:25");
    EXPECT_EQ(ReadFile(root.host("/etc/vemolocalbkp.conf")),
              LocalSet("20081224153000-3", "public,photo", "2008/12/24 15:30"));
    EXPECT_THAT(ReadFile(root.host("/etc/vemoinfo.conf")), Not(HasSubstr("usbbkp")));
    EXPECT_THAT(ReadFile(root.host("/etc/crontab")),
                HasSubstr("30\t2\t*\t*\t1,5\troot\t/usr/vemo/bin/vemolocalbkp -a \"MyBackupSet\"\n"));
    EXPECT_THAT(ReadFile(root.host("/etc/crontab")), Not(HasSubstr("vemousbbkp")));
    // Both sources in the share must have their configuration backups moved into @app.
    for (const char *source : {"nas3", "nas4"}) {
        EXPECT_EQ(Content(root, std::string("/volume1/NetBackup/") + source + "/@app/configbackup.dss"),
                  std::string("configuration backup of ") + source + "\n");
    }
    EXPECT_EQ(ModeOwner(root, "/volume1/photo/2008/xmas/@eaDir"), "0777 0:0");
    EXPECT_EQ(Named(root, "/volume1/.@pgsql_upgrade", "").size(), 4u);
    EXPECT_EQ(DbCalls(root), Concat({{kStart}, kBit0, kBit1, kDrop, Dumps(), {kReindex}}));
    EXPECT_EQ(Content(root, kPackageSys), std::string("link to ") + kSystemSys);
    EXPECT_EQ(Content(root, kPackageTxt), std::string("link to ") + kSystemTxt);
}

// A root of a build after every conversion has the new forms already: the
// steps, were they run, would change nothing.
TEST(OldFirmwareRoot, ALaterBuildHasTheConvertedForms)
{
    ApplianceRoot root(OldRoot(903));
    // A later build's root: four steps run, and each of these six files must stay byte for byte as
    // it was.
    const std::vector<std::string> files = {"/etc/rsyncd.conf", "/etc/rsyncd.secrets", "/etc/vemoinfo.conf",
                                            "/etc/vemolocalbkp.conf", "/etc/vemonetbkp.conf", "/etc/crontab"};
    std::vector<std::string> before;
    for (const std::string &f : files) before.push_back(ReadFile(root.host(f)));

    const std::string out = testinside::Run(root, [] {
        UPDTRun run;
        std::string r;
        for (int (*step)(UPDTRun &) :
             {&UpdateRsyncdConf, &CheckAndUpdateRsyncdSecrets, &UPDTConvertUsbBackup, &UPDTRelinkSqueezeCenter}) {
            r += std::to_string(step(run));
        }
        return r;
    });

    EXPECT_EQ(out, "0000");
    // The network backup, photo and database steps are not run here, so vemonetbkp.conf is
    // compared only to show that none of the four steps run touches it.
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadFile(root.host(files[i])), before[i]) << files[i];
    // The link already at kPackageSys must still point at kSystemSys, and the share's @app backup
    // must be where it was.
    EXPECT_EQ(LinkOf(root, kPackageSys), kSystemSys);
    EXPECT_EQ(Content(root, "/volume1/NetBackup/nas3/@app/configbackup.dss"), "configuration backup of nas3\n");
}

}  // namespace
