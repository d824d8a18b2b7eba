// The preloaded library: the appliance's own system calls and the md array
// requests answer from the root's settings, inside real programs started in
// the root; everything else reaches this machine's kernel unchanged.
//
// The probe is built like the rest of the tree, so in the sanitizer build it
// is a sanitized program loading the plain library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "shim/config.h"
#include "sim_test_util.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

// Writes one settings file that covers each reading rule, then checks lookup, integer reading and
// outcome reading against it. The cases show that comment lines, lines without '=' and an empty
// key give no entry. Keys and values lose surrounding blanks, tabs and a trailing CR. A repeated
// key keeps its last value, and only the first '=' splits key from value.
TEST(SettingsFile, ReaderKeepsWhatTheSettingsSay)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("config");
    testsupport::WriteFile(path,
                           "# comment=ignored\n"
                           "\n"
                           "  spaced key  =  a value with blanks \t\n"
                           "no equals sign\n"
                           "=no key\n"
                           "empty=\n"
                           "number=-42\n"
                           "junk=12x\n"
                           "twice=first\n"
                           "twice=second\n"
                           "eq=a=b\r\n"
                           "last=no newline");
    vemosim::Config config;
    ASSERT_TRUE(config.Load(path.c_str()));
    // A null value means Get must find no entry at all, which differs from "empty", whose value is
    // the empty string.
    const struct {
        const char *key;
        const char *value;  // null: absent
    } cases[] = {
        {"# comment", nullptr}, {"spaced key", "a value with blanks"}, {"no equals sign", nullptr},
        {"", nullptr},          {"empty", ""},                         {"number", "-42"},
        {"twice", "second"},    {"eq", "a=b"},                         {"last", "no newline"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // The null check comes first so that the string compare only runs on a value that was
        // found.
        const char *value = config.Get(c.key);
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.value);
        }
    }
    // Integer accepts only a whole number: trailing junk as in "12x", an empty value and a missing
    // key all make it return false.
    long long n = 0;
    EXPECT_TRUE(config.Integer("number", &n));
    EXPECT_EQ(n, -42);
    EXPECT_FALSE(config.Integer("junk", &n));
    EXPECT_FALSE(config.Integer("empty", &n));
    EXPECT_FALSE(config.Integer("missing", &n));

    // ParseOutcome turns a settings word into an errno, with 0 for "ok". The cases mark the bounds
    // of "errno:N": 4095 passes, while 0, 4096, a negative number, a blank before the digits and a
    // bare number fail, as does "OK" in capitals.
    int err = -1;
    EXPECT_TRUE(vemosim::ParseOutcome("ok", &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(vemosim::ParseOutcome("enosys", &err));
    EXPECT_EQ(err, ENOSYS);
    EXPECT_TRUE(vemosim::ParseOutcome("errno:4095", &err));
    EXPECT_EQ(err, 4095);
    for (const char *bad : {"", "OK", "errno:", "errno:0", "errno:4096", "errno:-5", "errno: 5", "16"}) {
        EXPECT_FALSE(vemosim::ParseOutcome(bad, &err)) << bad;
    }
    // Loading a file that does not exist returns false.
    EXPECT_FALSE(vemosim::Config().Load(dir.file("none").c_str()));
}

// A null create keeps the default root options; settings lines are appended after those the root
// writes itself.
struct KernelCase {
    const char *name;
    std::function<void(sim::CreateOptions &)> create;
    const char *settings;  // appended to the root's settings
    const char *command;
    const char *expected;
};

// Each case builds a fresh root and runs one command. The layout word is 1 when the whole flash is
// asked for or on the msys model, and 0 on the standard layout. "probe buffer 2" and an outcome
// word the reader rejects both give errno 22.
TEST(KernelShim, ApplianceSystemCallsAnswerAsTheRootSays)
{
    const KernelCase cases[] = {
        {"standard layout", nullptr, "", "probe layout", "rc=0 errno=0 word=0\n"},
        {"whole flash asked for", [](sim::CreateOptions &o) { o.wholeFlash = true; }, "", "probe layout",
         "rc=0 errno=0 word=1\n"},
        {"msys model", [](sim::CreateOptions &o) { o.model = sim::Model::kMSys; }, "", "probe layout",
         "rc=0 errno=0 word=1\n"},
        // A failing call leaves the caller's word alone.
        {"layout call missing", nullptr, "whole_flash_call=enosys\n", "probe layout",
         "rc=-1 errno=38 word=3735928559\n"},
        {"buffer granted and released", nullptr, "", "probe buffer 1; probe buffer 0",
         "rc=0 errno=0\nrc=0 errno=0\n"},
        {"buffer refused", [](sim::CreateOptions &o) { o.driverBufferErrno = EBUSY; }, "",
         "probe buffer 1; probe buffer 0", "rc=-1 errno=16\nrc=0 errno=0\n"},
        {"kernel without the buffer call", nullptr, "driver_buffer=enosys\n", "probe buffer 1; probe buffer 0",
         "rc=-1 errno=38\nrc=-1 errno=38\n"},
        {"release refused", nullptr, "driver_buffer_release=errno:5\n", "probe buffer 1; probe buffer 0",
         "rc=0 errno=0\nrc=-1 errno=5\n"},
        {"neither reserve nor release", nullptr, "", "probe buffer 2", "rc=-1 errno=22\n"},
        {"unreadable outcome", nullptr, "driver_buffer=maybe\n", "probe buffer 1", "rc=-1 errno=22\n"},
        // Other system calls, with their arguments, are this machine's.
        {"other calls pass through", nullptr, "", "probe pid", "same\n"},
    };
    for (const KernelCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim::CreateOptions options;
        // Only some cases change the options, so create is called only when it is set.
        if (c.create) c.create(options);
        ApplianceRoot root(options);
        simtest::InstallProbe(root);
        // The reader keeps the last value of a repeated key, as the first test shows, so an
        // appended line wins over the root's own line for the same key.
        simtest::AddSettings(root, c.settings);
        const simtest::Result r = simtest::Inside(root, c.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.expected);
    }
}

// Without the settings file, the layout and buffer calls fail with errno 38, as they would on a
// kernel without them, and the layout word keeps the value the probe set before the call.
TEST(KernelShim, WithoutSettingsThisMachinesKernelAnswers)
{
    ApplianceRoot root;
    simtest::InstallProbe(root);
    fs::remove(sim::SettingsPath(root.path()));
    const simtest::Result r = simtest::Inside(root, "probe layout; probe buffer 1; probe pid");
    EXPECT_EQ(r.output, "rc=-1 errno=38 word=3735928559\nrc=-1 errno=38\nsame\n");
}

// The log follows the order of the calls: the layout, the refused buffer, then the three md
// requests that `probe md` answers from the settings.
TEST(KernelShim, AnsweredCallsAreLoggedWithTheProgramName)
{
    sim::CreateOptions options;
    options.raid.enabled = true;
    options.driverBufferErrno = EBUSY;
    ApplianceRoot root(options);
    simtest::InstallProbe(root);
    ASSERT_EQ(simtest::Inside(root, "probe layout; probe buffer 1; probe pid; probe md /dev/md0").status, 0);
    // getpid and FIONREAD were this machine's, so they are not in the log.
    EXPECT_EQ(ReadFile(root.host("/.vemosim/calls")),
              "probe: syscall 401 = 0 layout=0\n"
              "probe: syscall 405 1 = -1 errno=16\n"
              "probe: ioctl /dev/md0 GET_ARRAY_INFO = 0\n"
              "probe: ioctl /dev/md0 BLKGETSIZE64 = 0\n"
              "probe: ioctl /dev/md0 GET_SYNC_STATUS = 0\n");
}

struct MdCase {
    const char *name;
    std::function<void(sim::CreateOptions &)> create;
    const char *settings;
    const char *device;
    const char *expected;
};

// Each case runs `probe md` on one file and checks only the start of its output, so the last two
// files are not checked past their expected lines.
TEST(KernelShim, MdArrayRequestsAnswerFromTheSettings)
{
    const auto raid = [](sim::CreateOptions &o) { o.raid.enabled = true; };
    // Tracing the default size: 530082 sectors are 265041 KiB. Less 64 KiB that is 264977, and
    // rounding down to a multiple of 64 gives 264960 KiB. BLKGETSIZE64 reports that times 1024,
    // which is 271319040 bytes.
    const MdCase cases[] = {
        // Partition 1 of 530082 sectors, less md's 64 KiB superblock on a 64 KiB boundary.
        {"default RAID 1 of two disks", raid, "", "/dev/md0",
         "GET_ARRAY_INFO rc=0 errno=0 level=1 size=264960 nr_disks=2 raid_disks=2 md_minor=0\n"
         "BLKGETSIZE64 rc=0 errno=0 bytes=271319040\n"
         "GET_SYNC_STATUS rc=0 errno=0 active=0 value1=0 value2=0\n"
         "FIONREAD rc=0 errno=0 value=0\n"},
        {"RAID 5 of four disks",
         [](sim::CreateOptions &o) {
             // sizeKib sets the size that GET_ARRAY_INFO reports. md0.device_bytes gives
             // BLKGETSIZE64 its own value, 3072000123 rather than 3000000 × 1024, and the three
             // numbers of md0.sync become active, value1 and value2.
             o.raid.enabled = true;
             o.raid.level = 5;
             o.raid.disks = 4;
             o.raid.sizeKib = 3000000;
         },
         "md0.sync=1 500 1000\nmd0.device_bytes=3072000123\n", "/dev/md0",
         "GET_ARRAY_INFO rc=0 errno=0 level=5 size=3000000 nr_disks=4 raid_disks=4 md_minor=0\n"
         "BLKGETSIZE64 rc=0 errno=0 bytes=3072000123\n"
         "GET_SYNC_STATUS rc=0 errno=0 active=1 value1=500 value2=1000\n"
         "FIONREAD rc=0 errno=0 value=0\n"},
        {"array not running",
         [](sim::CreateOptions &o) {
             // A stopped array fails GET_ARRAY_INFO and GET_SYNC_STATUS with errno 19, yet
             // BLKGETSIZE64 still succeeds with 0 bytes.
             o.raid.enabled = true;
             o.raid.stopped = true;
         },
         "", "/dev/md0",
         "GET_ARRAY_INFO rc=-1 errno=19 level=0 size=0 nr_disks=0 raid_disks=0 md_minor=0\n"
         "BLKGETSIZE64 rc=0 errno=0 bytes=0\n"
         "GET_SYNC_STATUS rc=-1 errno=19 active=0 value1=0 value2=0\n"
         "FIONREAD rc=0 errno=0 value=0\n"},
        // Any other file is left to this machine, which knows no md requests on it.
        {"another plain file", raid, "", "/etc/vemoinfo.conf",
         "GET_ARRAY_INFO rc=-1 errno=25 level=0 size=0 nr_disks=0 raid_disks=0 md_minor=0\n"
         "BLKGETSIZE64 rc=-1 errno=25 bytes=0\n"
         "GET_SYNC_STATUS rc=-1 errno=25 active=0 value1=0 value2=0\n"},
        {"a device file without settings", nullptr, "", "/dev/null",
         "GET_ARRAY_INFO rc=-1 errno=25 level=0 size=0 nr_disks=0 raid_disks=0 md_minor=0\n"
         "BLKGETSIZE64 rc=-1 errno=25 bytes=0\n"
         "GET_SYNC_STATUS rc=-1 errno=25 active=0 value1=0 value2=0\n"
         "FIONREAD rc=-1 errno=25 value=-1\n"},
    };
    for (const MdCase &c : cases) {
        SCOPED_TRACE(c.name);
        sim::CreateOptions options;
        if (c.create) c.create(options);
        ApplianceRoot root(options);
        simtest::InstallProbe(root);
        simtest::AddSettings(root, c.settings);
        const simtest::Result r = simtest::Inside(root, std::string("probe md ") + c.device);
        EXPECT_EQ(r.status, 0);
        // StartsWith allows output after the expected lines.
        EXPECT_THAT(r.output, ::testing::StartsWith(c.expected));
    }
}

TEST(KernelShim, MdArrayIsFoundByItsFileNotItsName)
{
    sim::CreateOptions options;
    options.raid.enabled = true;
    ApplianceRoot root(options);
    simtest::InstallProbe(root);
    // The library opens "/dev/md0"; another name of the same file is the same device.
    const simtest::Result r = simtest::Inside(root, "ln /dev/md0 /dev/array && probe md /dev/array");
    // Only the start of the line is checked, which is enough to tell the md answer from the errno
    // 25 that this machine gives for a file with no md requests.
    EXPECT_THAT(r.output, HasSubstr("GET_ARRAY_INFO rc=0 errno=0 level=1"));
}

TEST(KernelShim, OrdinaryProgramsRunAsBefore)
{
    ApplianceRoot root;
    // dd's 4 × 1024 bytes pass through the pipe unchanged, so wc counts 4096.
    const simtest::Result r = simtest::Inside(
        root,
        "dd if=/dev/zero bs=1024 count=4 2>/dev/null | cat | wc -c; ls /etc | grep -c '^vemoinfo.conf$';"
        " echo text | sed s/text/edited/; "
        // Loaded into every program, also into one started with an empty environment.
        "env -i /bin/grep -q libvemosim.so /proc/self/maps && echo loaded");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "4096\n1\nedited\nloaded\n");
}

TEST(KernelShim, LibraryIsPlainWhateverTheTreeIsBuiltWith)
{
    ApplianceRoot root;
    // The library is listed alone in /etc/ld.so.preload, which is how it gets into every program
    // started in the root.
    const std::string shim = ReadFile(root.host("/usr/lib/vemosim/libvemosim.so"));
    // The file must not be empty first, since an empty read would let the symbol checks below pass
    // without showing anything.
    ASSERT_FALSE(shim.empty());
    EXPECT_EQ(ReadFile(root.host("/etc/ld.so.preload")), "/usr/lib/vemosim/libvemosim.so\n");
    // A sanitized library would only load into programs with the same runtime.
    EXPECT_EQ(shim.find("__asan_"), std::string::npos);
    EXPECT_EQ(shim.find("__ubsan_"), std::string::npos);
}

}  // namespace
