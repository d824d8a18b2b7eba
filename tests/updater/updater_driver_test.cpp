// The updater's command line, its stage sequence up to the flash, and what
// it reports: run as the real program in virtual appliances.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "updater_run.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::UpdaterAppliance;
using testsupport::UpdaterOutcome;
using testsupport::WriteFile;

namespace {

// The first line every run logs, options or not; the source line numbers in log lines appear as
// "N", so expectations stay fixed when the updater's code moves.
constexpr const char kStart[] = "main(N): Start of the updater...";
// Logged right after the start line by every model not taken as junior, together with the
// partition used for the flash (junior models use "/dev/mtd5").
constexpr const char kNotJunior[] = "This is not junior, gszDevMtdPartition=[/dev/mtd7]";

// Builds a progress record as the updater writes it: stage letter, colon, value, colon and six
// spaces. For example Progress('A', -18) is "A:-18:      " (12 characters) and Progress('A', 0) is
// "A:0:      " (10 characters); the length matters because a record only overwrites the start of
// an earlier, longer one.
std::string Progress(char stage, int value)
{
    return std::string(1, stage) + ":" + std::to_string(value) + ":      ";
}

// The calls that reached the simulated kernel, without the file syncs the
// appliance logs among them (the durability tests read those).
std::string KernelCalls(const std::string &calls)
{
    // Keeps every other line in order and ends each kept line with a newline, so an empty input
    // gives an empty string and the result compares directly with a literal list of calls.
    std::istringstream in(calls);
    std::string kept, line;
    while (std::getline(in, line)) {
        if (line.find(": fsync ") == std::string::npos && line.find(": fdatasync ") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

// Only the uptime is set; every other run option keeps its default, so the five-minute reboot rule
// of old firmware can be met or missed on purpose.
sim::RunOptions Uptime(long seconds)
{
    sim::RunOptions o;
    o.uptimeSeconds = seconds;
    return o;
}

// The final log line of a failed run, also copied into the update log; the number is the run's
// exit status.
std::string Failed(int code)
{
    return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
}

// "-h" prints the banner and usage and exits 0, yet it still writes the initial progress record;
// the update log must not gain an "Upgrade from" line, since no analysis runs.
TEST(UpdaterOptions, HelpPrintsBannerAndUsageAndDoesNothingElse)
{
    UpdaterAppliance box;
    box.Package(box.MatchingPackage());
    testsupport::TempDir out;
    // Standard output of the program, through a shell inside.
    const int status = sim::RunProgram(box.root(), {"/bin/sh", "-c", "/volume1/upd@te/updater -h > /tmp/out"});
    EXPECT_EQ(status, 0);
    const std::string text = ReadFile(box.host("/tmp/out"));
    EXPECT_THAT(text, HasSubstr("2009"));
    EXPECT_THAT(text, HasSubstr("updater [-h][-g][-v vol]\n -g: for group update\n"
                                " -v: specify an avaible volume for upgrade task.\n"));
    EXPECT_EQ(ReadFile(box.host("/tmp/update.progress")), Progress('A', 0));
    EXPECT_EQ(ReadFile(box.host("/var/log/vemoupdate.log")).find("Upgrade from"), std::string::npos);
}

// Each bad command line exits with -1, seen as 255 through the exit status's low byte. Only the
// start line and the complaint are logged, and the progress record stays at its initial value.
TEST(UpdaterOptions, InvalidOptionsExitMinusOneWithProgressUntouched)
{
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-x"}, "updater: invalid option [?]"},
        {{"-v"}, "updater: invalid option [?]"},  // "-v" as the last word
        {{"-g", "-q"}, "updater: invalid option [?]"},
    };
    for (const auto &c : cases) {
        UpdaterAppliance box;
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run(c.args);
        // Only the first word is streamed as the case's label.
        EXPECT_EQ(out.status, 255) << c.args[0];
        EXPECT_EQ(out.progress, Progress('A', 0));
        EXPECT_THAT(out.log, ElementsAre(kStart, c.line));
        EXPECT_EQ(out.updateLog, "T\tStart of the update...\n");
    }
}

// A package for the next build passes the analysis and the run goes on until it tries to open the
// flash device, which the plain simulated box lacks (errno 2), so the run ends with 18 and a
// negative progress value at stage 'P'.
TEST(UpdaterSequence, MatchingPackageReachesTheFlashStage)
{
    UpdaterAppliance box;
    box.Package(box.MatchingPackage());
    const UpdaterOutcome out = box.Run({}, Uptime(100));
    EXPECT_EQ(out.status, 18);
    EXPECT_EQ(out.progress, Progress('P', -18));
    EXPECT_EQ(out.message, "");
    EXPECT_THAT(out.log, ElementsAre(kStart, kNotJunior, "VEMOMTDGetPartitionInfo(N): fail to open mtd device, errno = 2",
                                     "main(N): fail to get partition info", Failed(18)));
    EXPECT_EQ(out.updateLog,
              "T\tStart of the update...\n"
              "T\tUpgrade from version 2.1.0.1200 to version 2.1.0.1201\n"
              "T\t" + Failed(18) + "\n");
    // Driver buffer reserved, layout asked, buffer released.
    EXPECT_EQ(KernelCalls(out.calls),
              "updater: syscall 405 1 = 0\n"
              "updater: syscall 401 = 0 layout=0\n"
              "updater: syscall 405 0 = 0\n");
}

// With "-g" a package of build 1, which the analysis would refuse, still reaches the flash stage:
// no version line is logged and no analysis failure appears.
TEST(UpdaterSequence, GroupUpdateSkipsTheAnalysis)
{
    UpdaterAppliance box;
    sim::PackageOptions p = box.MatchingPackage();
    p.buildNumber = 1;  // would be refused by the analysis
    box.Package(p);
    const UpdaterOutcome out = box.Run({"-g"});
    EXPECT_EQ(out.status, 18);
    EXPECT_EQ(out.updateLog.find("Upgrade from"), std::string::npos);
    EXPECT_THAT(out.log, Not(Contains(HasSubstr("fail to analyze"))));
}

// The program is started by its bare name from "/bin", so it cannot find its package beside
// itself; the folder comes from the "-v" volume with "/upd@te" appended.
TEST(UpdaterSequence, WorkingDirectoryFromABareProgramNameIsOnTheVolume)
{
    UpdaterAppliance box;
    box.Package(box.MatchingPackage(), "/volume2/upd@te");
    fs::copy_file(testsupport::UpdaterBinary(), box.host("/bin/updater"));
    const UpdaterOutcome found = box.Run({"-v", "/volume2"}, {}, "updater");
    EXPECT_EQ(found.status, 18);  // the package in /volume2/upd@te was analysed and passed

    const UpdaterOutcome missing = box.Run({"-v", "/volume3"}, {}, "updater");
    // "/volume3" has no update folder, so the chdir fails with errno 2 and the run ends with 3.
    // The earlier run's record "P:-18:      " is one character longer than "A:-3:      ", so only
    // a prefix check is possible.
    EXPECT_EQ(missing.status, 3);
    // The earlier run's longer record shows behind the new one.
    EXPECT_EQ(missing.progress.rfind(Progress('A', -3), 0), 0u);
    EXPECT_THAT(missing.log, Contains("main(N): fail to chdir, errno = 2"));
}

// The analysis refusals: what each needs on the device or in the package.
struct Refusal {
    // The parameter's name, used for the test's name and by PrintTo.
    const char *name;
    // Both the expected exit status and, negated, the value of the 'A' progress record.
    int code;
    // Edits files in the appliance after the package has been written, so it can break the
    // package's VERSION file or the device's own settings.
    std::function<void(UpdaterAppliance &, sim::PackageOptions &)> arrange;
    // Lines expected between the model line and the "fail to analyze" line; empty when the refusal
    // logs nothing of its own.
    std::vector<std::string> lines;  // the analysis's own log lines
};

// Removes the first line from the first "key=" onward and then appends key="value" at the end of
// the file; an empty value only removes the key. Only one occurrence is removed, so a file with
// the key twice keeps the second.
void SetKey(const std::string &file, const std::string &key, const std::string &value)
{
    std::string text = ReadFile(file);
    const size_t at = text.find(key + "=");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at + 1);
    if (!value.empty()) text += key + "=\"" + value + "\"\n";
    WriteFile(file, text);
}

// The test lists name each case, not its bytes.
void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

// Every refusal runs on the default box with a matching package, broken by the case's arrange step
// alone.
class AnalysisRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(AnalysisRefusal, EndsTheRunWithItsCodeAndNoFlashAccess)
{
    const Refusal &r = GetParam();
    UpdaterAppliance box;
    sim::PackageOptions p = box.MatchingPackage();
    box.Package(p);
    r.arrange(box, p);
    // Run without uptime or options: the refusals happen in the analysis, before any stage that
    // depends on them.
    const UpdaterOutcome out = box.Run();
    EXPECT_EQ(out.status, r.code);
    // A refusal always ends at stage 'A' with the code negated, whatever the code.
    EXPECT_EQ(out.progress, Progress('A', -r.code));
    // The model line comes before the analysis, so it is in every refusal's log.
    std::vector<std::string> expected = {kStart, kNotJunior};
    expected.insert(expected.end(), r.lines.begin(), r.lines.end());
    expected.push_back("main(N): fail to analyze, error = " + std::to_string(r.code));
    expected.push_back(Failed(r.code));
    EXPECT_EQ(out.log, expected);
    // No "Upgrade from" line: that line is written only once the analysis has read both versions
    // and accepted them.
    EXPECT_EQ(out.updateLog, "T\tStart of the update...\nT\t" + Failed(r.code) + "\n");
    // Nothing reached the kernel but the release at the end.
    EXPECT_EQ(KernelCalls(out.calls), "updater: syscall 405 0 = 0\n");
}

// The package's version file, written by Package() into the default update folder on the first
// volume.
const std::string kPkgVersion = "/volume1/upd@te/VERSION";

// Each case changes one value from the matching package or the running device and expects its own
// code. Several values count as missing or zero when they are not plain digits.
INSTANTIATE_TEST_SUITE_P(
    Codes, AnalysisRefusal,
    ::testing::Values(
        Refusal{"PackageVersionMissing", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) { fs::remove(b.host(kPkgVersion)); },
                {"ErrUPDTIAnalyze_WholeSystem(N): the file [/volume1/upd@te/VERSION]"}},
        Refusal{"PackageVersionEmpty", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) { WriteFile(b.host(kPkgVersion), ""); },
                {"ErrUPDTIAnalyze_WholeSystem(N): the file [/volume1/upd@te/VERSION]"}},
        Refusal{"PackageVersionNotReadableByOwner", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) { ::chmod(b.host(kPkgVersion).c_str(), 0044); },
                {"ErrUPDTIAnalyze_WholeSystem(N): the file [/volume1/upd@te/VERSION]"}},
        Refusal{"DeviceModelMissing", 8,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // Without "unique" in the factory settings the running model is unknown: code
                    // 8, with no line of the analysis's own.
                    SetKey(b.host("/etc.defaults/vemoinfo.conf"), "unique", "");
                },
                {}},
        Refusal{"RunningMinorMissing", 6,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // The running minor version is read on its own and gives code 6 with its own
                    // line when absent.
                    SetKey(b.host("/etc.defaults/VERSION"), "minorversion", "");
                },
                {"ErrUPDTIAnalyze_WholeSystem(N): fail to read minor version"}},
        Refusal{"RunningBuildZero", 6,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // A build number that is not digits is read as zero, so the zero check refuses
                    // it with the running side's code 6.
                    SetKey(b.host("/etc.defaults/VERSION"), "buildnumber", "abc");
                },
                {"ErrUPDTIAnalyze_WholeSystem(N): buildnumber or major version == 0"}},
        Refusal{"PackageModelMissing", 9,
                [](UpdaterAppliance &b, sim::PackageOptions &) { SetKey(b.host(kPkgVersion), "unique", ""); }, {}},
        Refusal{"PackageExtractSizeMissing", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) { SetKey(b.host(kPkgVersion), "extractsize", ""); },
                {"ErrUPDTIAnalyze_WholeSystem(N): fail to get patch size"}},
        Refusal{"PackageBuildZero", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) { SetKey(b.host(kPkgVersion), "buildnumber", "0"); },
                {"ErrUPDTIAnalyze_WholeSystem(N): buildnumber or major version == 0"}},
        Refusal{"RunningMajorOne", 13,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // A running major version of 1 is refused with 13; the analysis logs the value
                    // it read.
                    SetKey(b.host("/etc.defaults/VERSION"), "majorversion", "1");
                },
                {"updater.c:N orgMajorVersion=1"}},
        Refusal{"SameBuild", 10,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // 1200 is the running build, so the package is not newer: code 10, with both
                    // numbers logged.
                    SetKey(b.host(kPkgVersion), "buildnumber", "1200");
                },
                {"ErrUPDTIAnalyze_WholeSystem(N): orgBuildNumber = 1200, newBuildNumber=1200"}},
        Refusal{"OtherModel", 12,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // Another model identifier is refused with 12; only letter case may differ
                    // (see ModelIdentifiersDifferingInCaseAreAccepted).
                    SetKey(b.host(kPkgVersion), "unique", "brimbox_powerpc_rs408");
                },
                {"ErrUPDTIAnalyze_WholeSystem(N): szOrgCompany = [brimbox_powerpc_rs407], "
                 "szNewCompany=[brimbox_powerpc_rs408]"}},
        Refusal{"PackageTooLarge", 16,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // 530082 sectors resized to 722862: 361431 KiB.
                    SetKey(b.host(kPkgVersion), "extractsize", std::to_string(361431 - 10240 + 1));
                },
                {"updater.c:N System Partition is not sufficient. (361431 < 361432)"}},
        // Sizes that wrapped past the reserve, or were cut to the type's limit
        // and then wrapped, are more than any partition holds.
        Refusal{"PackageExtractSizeAtTheLimit", 16,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // The largest signed 64-bit value is taken as it stands; adding the reserve
                    // must not wrap it to a small number that would pass.
                    SetKey(b.host(kPkgVersion), "extractsize", "9223372036854775807");
                },
                {"updater.c:N System Partition is not sufficient. (361431 < 9223372036854775807)"}},
        Refusal{"PackageExtractSizeBeyondTheLimit", 16,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // Twenty digits exceed the signed 64-bit range; the value is cut to that
                    // range's limit, which the log shows, and still refused.
                    SetKey(b.host(kPkgVersion), "extractsize", "99999999999999999999");
                },
                {"updater.c:N System Partition is not sufficient. (361431 < 9223372036854775807)"}},
        // A number is digits from the start: a sign makes it no number.
        Refusal{"PackageBuildNegative", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) { SetKey(b.host(kPkgVersion), "buildnumber", "-5"); },
                {"ErrUPDTIAnalyze_WholeSystem(N): buildnumber or major version == 0"}},
        Refusal{"PackageBuildWithPlus", 7,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // A leading "+" makes the value no number, so it reads as zero, just as "-5"
                    // does above.
                    SetKey(b.host(kPkgVersion), "buildnumber", "+1201");
                },
                {"ErrUPDTIAnalyze_WholeSystem(N): buildnumber or major version == 0"}},
        Refusal{"RunningMajorWithPlus", 6,
                [](UpdaterAppliance &b, sim::PackageOptions &) {
                    // The same rule on the running side gives the running side's code 6.
                    SetKey(b.host("/etc.defaults/VERSION"), "majorversion", "+2");
                },
                {"ErrUPDTIAnalyze_WholeSystem(N): buildnumber or major version == 0"}}),
    [](const ::testing::TestParamInfo<Refusal> &p) { return p.param.name; });

// Model identifiers are compared without regard to letter case, so the run passes the analysis and
// stops at the flash stage with 18.
TEST(UpdaterAnalysis, ModelIdentifiersDifferingInCaseAreAccepted)
{
    UpdaterAppliance box;
    sim::PackageOptions p = box.MatchingPackage();
    p.unique = "BRIMBOX_PowerPC_RS407";
    box.Package(p);
    EXPECT_EQ(box.Run().status, 18);
}

// When the extract size does not fit, the refusal writes a message for the user into the message
// file as an "extramsg" line, besides exit status 16.
TEST(UpdaterAnalysis, SpaceMessageGoesToTheMessageFile)
{
    UpdaterAppliance box;
    sim::PackageOptions p = box.MatchingPackage();
    p.extractSizeKib = 10000000;
    box.Package(p);
    const UpdaterOutcome out = box.Run();
    EXPECT_EQ(out.status, 16);
    EXPECT_EQ(out.message,
              "extramsg=\"System volume is insufficient to extract upgrade patch, please backup all files and "
              "restore to factory default.\"\n");
}

// System partition capacity: non-RAID (with and without the resize) and RAID.
struct SpaceCase {
    // The case's name, for the test's name and PrintTo.
    const char *name;
    // The box to create; its disk or RAID settings decide the capacity.
    sim::CreateOptions device;
    // For a plain disk this is the sector count halved, after any resize: 722862 sectors give
    // 361431 KiB.
    uint64_t capacityKiB;            // what the analysis measures
    std::vector<std::string> lines;  // its lines when the package just fits
};

void PrintTo(const SpaceCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each device is tried twice, at the boundary and one KiB past it.
class SystemPartitionSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SystemPartitionSpace, ExactlyTheReserveBelowCapacityPassesOneMoreFails)
{
    const SpaceCase &c = GetParam();
    for (const int extra : {0, 1}) {
        UpdaterAppliance box(c.device);
        sim::PackageOptions p = box.MatchingPackage();
        // The analysis needs the extract size plus a 10240 KiB reserve within the capacity, so
        // capacity - 10240 is the largest size that passes.
        p.extractSizeKib = c.capacityKiB - 10240 + static_cast<uint64_t>(extra);
        box.Package(p);
        const UpdaterOutcome out = box.Run({}, Uptime(10));
        EXPECT_EQ(out.status, extra == 0 ? 18 : 16) << c.name << " extra " << extra;
        for (const auto &line : c.lines) EXPECT_THAT(out.log, Contains(line)) << c.name;
        if (extra == 1) {
            // The failing line compares the capacity with the extract size plus the reserve: for
            // 361431 KiB this prints "(361431 < 361432)".
            EXPECT_THAT(out.log, Contains("updater.c:N System Partition is not sufficient. (" +
                                          std::to_string(c.capacityKiB) + " < " +
                                          std::to_string(c.capacityKiB + 1) + ")"));
        }
    }
}

// A box whose first disk partition has the given number of sectors and whose third partition
// starts at the given sector.
sim::CreateOptions Disk(uint64_t part1, uint64_t part3Start)
{
    sim::CreateOptions o;
    o.disk.part1Sectors = part1;
    o.disk.part3Start = part3Start;
    return o;
}

// A box whose system partition is a RAID array of the given size in KiB, which the analysis takes
// as the capacity.
sim::CreateOptions Raid(uint64_t sizeKib)
{
    sim::CreateOptions o;
    o.raid.enabled = true;
    o.raid.sizeKib = sizeKib;
    return o;
}

// The first partition is grown to 722862 sectors (361431 KiB) only from 530082 or 273042 sectors
// with the third partition starting at 1333332; with it one sector lower the partition keeps
// 530082 sectors (265041 KiB). Any other size is measured as it is.
INSTANTIATE_TEST_SUITE_P(
    Devices, SystemPartitionSpace,
    ::testing::Values(SpaceCase{"Resizable530082", Disk(530082, 1333332), 361431, {}},
                      SpaceCase{"Resizable273042", Disk(273042, 1333332), 361431, {}},
                      SpaceCase{"ThirdPartitionTooLow", Disk(530082, 1333331), 265041,
                                {"updater.c:N System Partition is not resizeable. (1333331)"}},
                      SpaceCase{"OtherSizeNotResized", Disk(600000, 1333332), 300000, {}},
                      SpaceCase{"RaidArray", Raid(2000000), 2000000, {}}),
    [](const ::testing::TestParamInfo<SpaceCase> &p) { return p.param.name; });

// A stopped array gives no RAID information, and the failure to read it ends the run as a lack of
// space (16).
TEST(UpdaterAnalysis, StoppedRaidArrayIsNotEnoughSpace)
{
    sim::CreateOptions o = Raid(2000000);
    o.raid.stopped = true;
    UpdaterAppliance box(o);
    box.Package(box.MatchingPackage());
    const UpdaterOutcome out = box.Run();
    EXPECT_EQ(out.status, 16);
    EXPECT_THAT(out.log, Contains("updater.c:N Failed to get RAID info, err=0, errno=0x600"));
}

// The legacy layout of very old firmware: "defaultfs" and /writeable.
sim::CreateOptions Legacy()
{
    // A box of the old layout: the given model identifier at build 261.
    sim::CreateOptions o;
    o.unique = "kestrane_powerpc_r55x+_1hd";
    o.buildNumber = 261;
    return o;
}

// Each case sets or removes "defaultfs" in the current and factory settings; the test counts how
// often the updater logs that it could not find the key.
TEST(UpdaterLegacyLayout, DefaultFsComesFromTheFactorySettingsOrIsReiserfs)
{
    struct Case {
        std::string current, factory, expected;
        size_t misses;
    } cases[] = {
        {"ext3", "", "ext3", 0},          // present: nothing written
        {"", "ext2", "ext2", 1},          // from the factory settings
        {"", "", "reiserfs", 2},          // neither: the default
    };
    for (const auto &c : cases) {
        // "/writeable" must exist for the legacy step to run (see
        // NotAppliedWithoutWriteableOrForNewerBuilds).
        UpdaterAppliance box(Legacy());
        fs::create_directories(box.host("/writeable"));
        SetKey(box.host("/etc/vemoinfo.conf"), "defaultfs", c.current);
        SetKey(box.host("/etc.defaults/vemoinfo.conf"), "defaultfs", c.factory);
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run({}, Uptime(10));
        EXPECT_EQ(out.status, 18);
        // In every case the current settings end up holding the value, whether kept, copied from
        // the factory file or the default.
        EXPECT_THAT(ReadFile(box.host("/etc/vemoinfo.conf")), HasSubstr("defaultfs=\"" + c.expected + "\"\n"));
        size_t misses = 0;
        for (const auto &line : out.log) misses += line.find("can not get [defaultfs]") != std::string::npos;
        EXPECT_EQ(misses, c.misses);
        // Only in the last case is the key missing from the factory file as well, which is the
        // line the analysis logs for that file.
        if (c.misses == 2) {
            EXPECT_THAT(out.log,
                        Contains("updater.c:N(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in "
                                 "[/etc.defaults/vemoinfo.conf]"));
        }
    }
}

// Build 261 without "/writeable", and build 262 with it, both skip the step: it needs both
// conditions, and the settings gain no "defaultfs".
TEST(UpdaterLegacyLayout, NotAppliedWithoutWriteableOrForNewerBuilds)
{
    for (int build : {261, 262}) {
        UpdaterAppliance box([&] {
            sim::CreateOptions o = Legacy();
            o.buildNumber = build;
            return o;
        }());
        // The folder is given only to the newer build, so each run lacks exactly one of the
        // conditions.
        if (build == 262) fs::create_directories(box.host("/writeable"));
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run({}, Uptime(10));
        EXPECT_EQ(out.status, 18);
        EXPECT_THAT(ReadFile(box.host("/etc/vemoinfo.conf")), Not(HasSubstr("defaultfs")));
    }
}

// The settings file is replaced by a directory of the same name, so storing the default value
// fails and the analysis ends the run with 22.
TEST(UpdaterLegacyLayout, DefaultFsThatCannotBeStoredGives22)
{
    UpdaterAppliance box(Legacy());
    fs::create_directories(box.host("/writeable"));
    // A settings file that cannot be rewritten: its folder is read-only.
    fs::remove(box.host("/etc/vemoinfo.conf"));
    fs::create_directories(box.host("/etc/vemoinfo.conf"));
    box.Package(box.MatchingPackage());
    const UpdaterOutcome out = box.Run({}, Uptime(10));
    EXPECT_EQ(out.status, 22);
    EXPECT_THAT(out.log, Contains("updater.c:N(ErrUPDTIAnalyze_WholeSystem): can not set [defaultfs=reiserfs] to "
                                  "/etc/vemoinfo.conf"));
}

// The flash driver buffer and, on old firmware, the reboot rule.
TEST(UpdaterDriverBuffer, GrantedMissingAndRefused)
{
    // The errno the simulated kernel returns when the buffer is reserved, 0 meaning granted.
    struct Case {
        int errnoValue;
        int status;
        std::string message;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 18, "", {}},
        {38, 18, "",
         {"main(N): fail to malloc mtd driver buffer, error = 38",
          "main(N): fail to free mtd driver buffer, error = 38"}},
        {16, 23, "extramsg=\"Please reboot the system and upgrade immediately.\"\n",
         {"main(N): fail to malloc mtd driver buffer, error = 16"}},
    };
    // 38 lets the run go on to the flash stage, logging failures to reserve and to free; 16 stops
    // it at once with 23 and asks the user to reboot.
    for (const auto &c : cases) {
        sim::CreateOptions o;
        o.driverBufferErrno = c.errnoValue;
        UpdaterAppliance box(o);
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run();
        EXPECT_EQ(out.status, c.status) << c.errnoValue;
        EXPECT_EQ(out.message, c.message);
        for (const auto &line : c.lines) EXPECT_THAT(out.log, Contains(line)) << c.errnoValue;
        // Only the refusing case ends at stage 'A'; the others reach the flash stage.
        if (c.status == 23) {
            EXPECT_EQ(out.progress, Progress('A', -23));
        }
    }
}

// Build 350 does not use the driver buffer; instead a standard model without a ramdisk must have
// been up at most 300 seconds, and 301 ends the run with 24. Junior models and ramdisk boxes are
// exempt even at 5000 seconds.
TEST(UpdaterDriverBuffer, OldFirmwareMustHaveBootedWithinFiveMinutes)
{
    struct Case {
        sim::Model model;
        bool ramdisk;
        long uptime;
        int status;
    } cases[] = {
        {sim::Model::kStandard, false, 300, 18},
        {sim::Model::kStandard, false, 301, 24},
        {sim::Model::kJunior, false, 5000, 18},
        {sim::Model::kStandard, true, 5000, 18},
    };
    for (const auto &c : cases) {
        sim::CreateOptions o;
        o.model = c.model;
        o.ramdisk = c.ramdisk;
        o.buildNumber = 350;  // old enough that the driver buffer is not used
        UpdaterAppliance box(o);
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run({}, Uptime(c.uptime));
        EXPECT_EQ(out.status, c.status) << static_cast<int>(c.model) << " ramdisk " << c.ramdisk << " " << c.uptime;
        if (c.status == 24) {
            EXPECT_EQ(out.message, "extramsg=\"To perform upgrade task, you have to REBOOT your Brim Box first.\"\n");
            EXPECT_EQ(out.progress, Progress('A', -24));
        }
        // No buffer reserved or released on old firmware.
        EXPECT_THAT(out.calls, Not(HasSubstr("405")));
    }
}

// Build 351 reserves the buffer and build 284 does not; an uptime of 10 seconds keeps the reboot
// rule of old firmware from ending either run first.
TEST(UpdaterDriverBuffer, Build351KeepsTheBufferAnd284Drops)
{
    for (const auto &[build, reserved] : std::vector<std::pair<int, bool>>{{351, true}, {284, false}}) {
        sim::CreateOptions o;
        o.buildNumber = build;
        UpdaterAppliance box(o);
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run({}, Uptime(10));
        EXPECT_EQ(out.status, 18);
        // "405 1" is the reserving call seen in MatchingPackageReachesTheFlashStage.
        EXPECT_EQ(out.calls.find("405 1") != std::string::npos, reserved) << build;
    }
}

// A box is junior when its identifier says so or its hardware version ends in "-j"; the run uses
// "-g" so the analysis does not stop it, and only the model line is checked.
TEST(UpdaterModel, JuniorIsRecognisedByIdentifierOrHardwareVersion)
{
    struct Case {
        std::string unique;
        std::optional<std::string> hw;
        bool junior;
    } cases[] = {
        {"brimbox_powerpc_ds107_junior", "X", true},
        {"sdkdebug_anything", "X", true},
        {"brimbox_powerpc_ds107", "DS107-1.0-j", true},
        {"brimbox_powerpc_ds107", "DS107-1.0", false},
        {"brimbox_powerpc_ds107", "-j", true},   // two characters are enough
        {"brimbox_powerpc_ds107", "j", false},
        {"abcde", "DS107-1.0-j", false},         // a model identifier of 5 characters counts as none
    };
    for (const auto &c : cases) {
        sim::CreateOptions o;
        o.unique = c.unique;
        o.hwVersion = c.hw;
        UpdaterAppliance box(o);
        box.Package(box.MatchingPackage());
        const UpdaterOutcome out = box.Run({"-g"});
        EXPECT_THAT(out.log, Contains(c.junior ? "This is junior, gszDevMtdPartition=[/dev/mtd5]" : kNotJunior))
            << c.unique;
    }
}

// A log of exactly 10000 bytes is kept and the start line is appended; the expected size uses a
// timestamp of the same length as the one written, since only the length matters.
TEST(UpdaterLog, TrimmedOnlyWhenLargerThan10000Bytes)
{
    for (const size_t size : {10000u, 10001u}) {
        UpdaterAppliance box;
        box.Package(box.MatchingPackage());
        WriteFile(box.host("/var/log/vemoupdate.log"), std::string(size - 1, 'x') + "\n");
        const UpdaterOutcome out = box.Run({"-h"});
        const std::string log = ReadFile(box.host("/var/log/vemoupdate.log"));
        if (size == 10000) {
            EXPECT_EQ(log.size(), size + std::string("2026/12/15 00:00:00\tStart of the update...\n").size());
        } else {
            // One byte more and the earlier content is dropped, so the run's update log holds only
            // its own start line.
            EXPECT_EQ(out.updateLog, "T\tStart of the update...\n");
        }
    }
}

// The earlier record is longer than the new one and the file is not truncated, so the refusal of
// the same build (10) shows its record followed by the earlier tail.
TEST(UpdaterProgress, RecordOverwritesTheStartOfAnEarlierOne)
{
    UpdaterAppliance box;
    box.Package(box.MatchingPackage());
    WriteFile(box.host("/tmp/update.progress"), "R:100:      LEFTOVER-TAIL");
    SetKey(box.host("/volume1/upd@te/VERSION"), "buildnumber", "1200");
    const UpdaterOutcome out = box.Run();
    EXPECT_EQ(out.status, 10);
    // "A:-10:      " is 12 characters: the rest of the earlier content stays.
    EXPECT_EQ(out.progress, "A:-10:      LEFTOVER-TAIL");
}

}  // namespace
