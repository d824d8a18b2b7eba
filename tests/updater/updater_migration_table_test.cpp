// The migration's gates and its step table in process: which flags each old
// build sets at every boundary of the gate rules, which steps a run carries
// out, in which order, and what a failure of each means.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash_stages.h"
#include "migration.h"
#include "run_state.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Flag = int UPDTMigrationFlags::*;

// One row of the boundary table: the member pointer picks which field of the flags returned by
// UPDTGateFlags is checked, and flag is only the label used in the test name.
struct GateCase {
    const char *flag;
    Flag member;
    int build;
    bool bondOnlyActive;
    int expected;
};

class GateBoundary : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateBoundary, SetsTheFlagUpToItsLastBuildAndNotAfter)
{
    const GateCase &c = GetParam();
    // The pointer-to-member reads the chosen field, so one test body covers every flag; for
    // example, row {PhotoDb, 425} reads PhotoDbUpdateBits from UPDTGateFlags(425, false) and
    // expects 2.
    EXPECT_EQ(UPDTGateFlags(c.build, c.bondOnlyActive).*c.member, c.expected);
}

// Rows come in pairs at each boundary: the last build that gets a value and the first that gets
// the next one. PhotoDb has three ranges: 400 gives 0, 401 to 424 give 3, 425 to 481 give 2, and
// 482 gives 0.
std::vector<GateCase> Boundaries()
{
    return {
        {"AddFtpAccounts", &UPDTMigrationFlags::gblAddFtpAccounts, 229, false, 1},
        {"AddFtpAccounts", &UPDTMigrationFlags::gblAddFtpAccounts, 230, false, 0},
        {"PhotoDb", &UPDTMigrationFlags::PhotoDbUpdateBits, 400, false, 0},
        {"PhotoDb", &UPDTMigrationFlags::PhotoDbUpdateBits, 401, false, 3},
        {"PhotoDb", &UPDTMigrationFlags::PhotoDbUpdateBits, 424, false, 3},
        {"PhotoDb", &UPDTMigrationFlags::PhotoDbUpdateBits, 425, false, 2},
        {"PhotoDb", &UPDTMigrationFlags::PhotoDbUpdateBits, 481, false, 2},
        {"PhotoDb", &UPDTMigrationFlags::PhotoDbUpdateBits, 482, false, 0},
        {"FTPPassivePortRange", &UPDTMigrationFlags::gblUpdateFTPPassivePortRange, 659, false, 1},
        {"FTPPassivePortRange", &UPDTMigrationFlags::gblUpdateFTPPassivePortRange, 660, false, 0},
        {"CopyBondMTU", &UPDTMigrationFlags::gblCopyBondMTU, 865, true, 1},
        {"CopyBondMTU", &UPDTMigrationFlags::gblCopyBondMTU, 866, true, 0},
        // Two active interfaces, or a bond with its own MTU key.
        {"CopyBondMTU", &UPDTMigrationFlags::gblCopyBondMTU, 865, false, 0},
        {"RemoveEventTest", &UPDTMigrationFlags::gblRemoveEventTest, 902, false, 1},
        {"RemoveEventTest", &UPDTMigrationFlags::gblRemoveEventTest, 903, false, 0},
    };
}

// Names are built as flag_build, plus _BondOnly when the bond-only interface is active, for
// example "CopyBondMTU_865_BondOnly". This keeps the two CopyBondMTU rows at build 865 distinct,
// as gtest requires unique names.
INSTANTIATE_TEST_SUITE_P(Builds, GateBoundary, ::testing::ValuesIn(Boundaries()),
                         [](const ::testing::TestParamInfo<GateCase> &i) {
                             return std::string(i.param.flag) + "_" + std::to_string(i.param.build) +
                                    (i.param.bondOnlyActive ? "_BondOnly" : "");
                         });

// The expected value starts from a default-constructed UPDTMigrationFlags with one field set, so
// every other field of UPDTGateFlags(902, true) must equal its default for the comparison to pass.
TEST(GateRules, Build902SetsOnlyTheEventTestFlagAndLaterBuildsNone)
{
    UPDTMigrationFlags only;
    only.gblRemoveEventTest = 1;
    EXPECT_EQ(UPDTGateFlags(902, true), only);
    EXPECT_EQ(UPDTGateFlags(903, true), UPDTMigrationFlags{});
    EXPECT_EQ(UPDTGateFlags(2000000, true), UPDTMigrationFlags{});
}

// The steps of a phase, by name, in table order.
std::vector<std::string> Names(UPDTPhase phase)
{
    size_t count = 0;
    // UPDTMigrationSteps returns the whole table and writes its length into count; both helpers
    // below walk it in table order.
    const UPDTMigrationStep *steps = UPDTMigrationSteps(&count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        // Only the phase is checked, not the gate, so this lists every step a phase holds whether
        // or not a run would carry it out.
        if (steps[i].phase == phase) names.emplace_back(steps[i].name);
    }
    return names;
}

// The steps of a phase a run carries out.
std::vector<std::string> Running(const UPDTRun &run, UPDTPhase phase)
{
    size_t count = 0;
    const UPDTMigrationStep *steps = UPDTMigrationSteps(&count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        // A step without a gate always runs in its phase. A gated step runs only when its gate
        // returns true for this run.
        if (steps[i].phase == phase && (steps[i].gate == nullptr || steps[i].gate(run))) {
            names.emplace_back(steps[i].name);
        }
    }
    return names;
}

TEST(StepTable, HoldsEveryStepInTheOrderItRuns)
{
    EXPECT_THAT(Names(UPDTPhase::kPreFlash),
                ElementsAre("RecoverFISDirTable_R55XPlus_V284", "UpdateFTPPassivePortRange", "UpdateRsyncdConf",
                            "CheckAndUpdateRsyncdSecrets", "CheckAndUpdateSmmspGroup",
                            "convert the USB backup settings",
                            "convert the network backup sets, MoveNetBackupConfigFiles", "convert the code-page keys"));
    EXPECT_THAT(Names(UPDTPhase::kPostFlash),
                ElementsAre("UPDTUpdateConfig", "open the photo \"@eaDir\" directories",
                            "start the database server, UpdatePackageDatabases"));
    EXPECT_THAT(Names(UPDTPhase::kUpdateConfig),
                ElementsAreArray<std::string>({"remove /usr/vemo/etc/rc.atalk",
                                               "remove /usr/vemo/etc/papd.conf",
                                               "add the FTP system accounts",
                                               "remove /etc/profile",
                                               "remove /usr/vemo/etc/rc.d/S78JumboFrame.sh",
                                               "remove /usr/vemo/etc/manutil.conf",
                                               "legacy-layout clean-up",
                                               "remove /usr/vemo/etc/php.ini",
                                               "remove the vacuumdb lines from /etc/crontab",
                                               "remove the old log clean-up line from /etc/crontab",
                                               "renumber the jumbo-frame MTU value",
                                               "move MTUValue to eth0_mtu",
                                               "rewrite the home directories in /etc/passwd",
                                               "create /etc/vemouser.conf",
                                               "add the mail-service accounts",
                                               "copy eth0_mtu to bond0_mtu",
                                               "convert the SMB \"ftp write only\" flag",
                                               "replace adaptive load balancing on bond0",
                                               "AutoBlockConvertFTPBlockIP",
                                               "relink the SqueezeCenter error-message files",
                                               "remove key eventtest"}));
}

// Each step's failure policy sorts it into a list. Steps that end the run or roll back are
// recorded with their end code, as in "UPDTUpdateConfig 17"; steps that fail the configuration
// update are recorded by name only. Logged steps are left out, so any step not named below must be
// kLogged.
TEST(StepTable, OnlyTheStepsThatCountCanStopTheUpdate)
{
    size_t count = 0;
    const UPDTMigrationStep *steps = UPDTMigrationSteps(&count);
    std::vector<std::string> ending, failingConfig, rollingBack;
    for (size_t i = 0; i < count; ++i) {
        const std::string what = std::string(steps[i].name) + " " + std::to_string(steps[i].endCode);
        switch (steps[i].policy) {
        case UPDTFailurePolicy::kEndsRun: ending.push_back(what); break;
        case UPDTFailurePolicy::kFailsUpdateConfig: failingConfig.emplace_back(steps[i].name); break;
        case UPDTFailurePolicy::kRollsBack: rollingBack.push_back(what); break;
        case UPDTFailurePolicy::kLogged: break;
        }
        // Checked for every step, whatever its policy, so a table row without a run function fails
        // here.
        EXPECT_NE(steps[i].run, nullptr) << steps[i].name;
    }
    EXPECT_THAT(ending, ElementsAre("RecoverFISDirTable_R55XPlus_V284 20", "UpdateFTPPassivePortRange 21"));
    EXPECT_THAT(rollingBack, ElementsAre("UPDTUpdateConfig 17"));
    EXPECT_THAT(failingConfig,
                ElementsAre("remove /usr/vemo/etc/rc.atalk", "remove /usr/vemo/etc/papd.conf",
                            "add the FTP system accounts", "remove /etc/profile",
                            "remove /usr/vemo/etc/rc.d/S78JumboFrame.sh", "remove /usr/vemo/etc/manutil.conf",
                            "legacy-layout clean-up"));
}

// These are the configuration-update steps that build 903 runs; build 903 sets no gate flag, so
// these are what runs when no gate opens.
const std::vector<std::string> kAlways = {"remove /usr/vemo/etc/manutil.conf", "remove /usr/vemo/etc/php.ini",
                                          "remove the vacuumdb lines from /etc/crontab",
                                          "remove the old log clean-up line from /etc/crontab"};

TEST(StepTable, ANewerOldBuildRunsOnlyTheUnconditionalSections)
{
    UPDTRun run;
    run.Flags() = UPDTGateFlags(903, true);
    EXPECT_THAT(Running(run, UPDTPhase::kPreFlash), IsEmpty());
    EXPECT_THAT(Running(run, UPDTPhase::kPostFlash), ElementsAre("UPDTUpdateConfig"));
    // Compared with EXPECT_EQ rather than ElementsAre, so the order must match kAlways exactly.
    EXPECT_EQ(Running(run, UPDTPhase::kUpdateConfig), kAlways);

    run.Flags() = UPDTGateFlags(902, true);
    std::vector<std::string> with = kAlways;
    // Appended at the end because "remove key eventtest" is the last row of the table.
    with.emplace_back("remove key eventtest");
    EXPECT_EQ(Running(run, UPDTPhase::kUpdateConfig), with);
}

TEST(StepTable, InTheRamdiskNoFlagIsSetAndOnlyTheLegacyCleanUpJoinsTheUnconditionalSections)
{
    // The analysis leaves the gate flags unset in the ramdisk; the legacy
    // layout is its own decision.
    UPDTRun run;
    // The flags are left default-constructed here; only the ramdisk and legacy-layout fields of
    // the run are set.
    run.gblRamdisk = 1;
    run.gblLegacyLayout = 1;
    EXPECT_THAT(Running(run, UPDTPhase::kPreFlash), IsEmpty());
    // "legacy-layout clean-up" sits between manutil.conf and php.ini because Running keeps table
    // order.
    EXPECT_THAT(Running(run, UPDTPhase::kUpdateConfig),
                ElementsAre("remove /usr/vemo/etc/manutil.conf", "legacy-layout clean-up", "remove /usr/vemo/etc/php.ini",
                            "remove the vacuumdb lines from /etc/crontab",
                            "remove the old log clean-up line from /etc/crontab"));
}

TEST(StepTable, GatesOfThePreFlashAndPostFlashSteps)
{
    const std::vector<std::string> conversions = {"convert the USB backup settings",
                                                  "convert the network backup sets, MoveNetBackupConfigFiles",
                                                  "convert the code-page keys"};
    UPDTRun run;
    // Build 660 is the first build past the FTPPassivePortRange boundary, which is 659. With its
    // flags only the three conversions run.
    run.Flags() = UPDTGateFlags(660, false);
    EXPECT_EQ(Running(run, UPDTPhase::kPreFlash), conversions);
    run.Flags() = UPDTGateFlags(659, false);
    std::vector<std::string> withPorts = conversions;
    // The port-range step goes in front because it comes before the conversions in the table.
    withPorts.insert(withPorts.begin(), "UpdateFTPPassivePortRange");
    EXPECT_EQ(Running(run, UPDTPhase::kPreFlash), withPorts);

    run.Flags() = UPDTGateFlags(229, false);
    // RecoverFISDirTable is gated on this run field, not on a build, so build 229's flags alone
    // would not bring it in.
    run.gblRecoverFISDir = 1;
    // Together, build 229's flags and gblRecoverFISDir open every pre-flash and post-flash step.
    EXPECT_EQ(Running(run, UPDTPhase::kPreFlash), Names(UPDTPhase::kPreFlash));
    EXPECT_EQ(Running(run, UPDTPhase::kPostFlash), Names(UPDTPhase::kPostFlash));

    // The database step runs while any of its three flags is set.
    run = UPDTRun{};
    // Build 882 still gets the database step from its gate flags, and build 883 loses it.
    run.Flags() = UPDTGateFlags(882, false);
    EXPECT_THAT(Running(run, UPDTPhase::kPostFlash),
                ElementsAre("UPDTUpdateConfig", "start the database server, UpdatePackageDatabases"));
    run.Flags() = UPDTGateFlags(883, false);
    EXPECT_THAT(Running(run, UPDTPhase::kPostFlash), ElementsAre("UPDTUpdateConfig"));
    // With build 883's flags, setting PhotoDbUpdateBits to 2 on its own brings the database step
    // back.
    run.PhotoDbUpdateBits = 2;
    EXPECT_THAT(Running(run, UPDTPhase::kPostFlash),
                ElementsAre("UPDTUpdateConfig", "start the database server, UpdatePackageDatabases"));
}

TEST(MigrationPhases, GroupUpdateRunsNoneAndTheWholeFlashLayoutOnlyTheConfigurationUpdate)
{
    struct Case {
        const char *name;
        // A reference, so each case binds the layout object that UPDTFisLayout or
        // UPDTWholeFlashLayout returns.
        UPDTFlashLayout &layout;
        int group;
        // The three phases as booleans; {} means none of them runs.
        UPDTMigrationPhases expected;
    };
    // Both FIS layouts, standard and junior, run all three phases, while the whole-flash layout
    // runs only the third. Setting group to 1 turns every phase off for either layout.
    const Case cases[] = {
        {"standard", UPDTFisLayout(false), 0, {true, true, true}},
        {"junior", UPDTFisLayout(true), 0, {true, true, true}},
        {"whole flash", UPDTWholeFlashLayout(), 0, {false, false, true}},
        {"standard -g", UPDTFisLayout(false), 1, {}},
        {"whole flash -g", UPDTWholeFlashLayout(), 1, {}},
    };
    for (const Case &c : cases) {
        // Labels any failure with the case name, since the loop runs all cases in one test.
        SCOPED_TRACE(c.name);
        UPDTRun run;
        run.gblGroupUpdate = c.group;
        EXPECT_EQ(UPDTPhasesOf(run, c.layout), c.expected);
    }
}

}  // namespace
