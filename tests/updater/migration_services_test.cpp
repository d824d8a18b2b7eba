// The service-file migrations in process, each inside a throwaway appliance
// root: the settings keys they convert, the files they rewrite or move, the
// lines they log, and what they leave alone when something fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "bonding.h"
#include "inside.h"
#include "migration_services.h"
#include "run_state.h"
#include "sandbox.h"
#include "slib/autoblock.h"
#include "slib/net.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

using Step = int (*)(UPDTRun &);

// The settings file of the appliance root; each test writes it through root.host(kInfo) and then
// compares it byte for byte.
constexpr char kInfo[] = "/etc/vemoinfo.conf";

// Every write of a file beyond `bytes` fails (EFBIG) while fn runs, in this
// process and its children, and reads go on: a full disk for one step. A
// replacement smaller than the limit still succeeds.
template <typename Fn>
auto WithFileSizeLimit(long bytes, Fn fn)
{
    // A negative limit runs fn with no limit at all; RunStep's default of -1 takes this path.
    if (bytes < 0) return fn();
    // SIGXFSZ would otherwise end the process on the first write past the limit; ignored, that
    // write fails with EFBIG and the step sees an ordinary error it can log and return.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    // Only the soft limit is lowered and the hard limit is left as it was, so the restore below
    // can raise the soft limit back again.
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limited);
    // The result is taken before the old limit returns, so every write the step makes, including a
    // final rename's new file, is held to the limit.
    auto result = fn();
    setrlimit(RLIMIT_FSIZE, &old);
    return result;
}

// Runs one step inside the root and returns its result; with `limit`, every
// write beyond that many bytes fails while the step runs.
int RunStep(const ApplianceRoot &root, Step step, const std::function<void(UPDTRun &)> &prepare = nullptr,
            long limit = -1)
{
    // The step runs inside the root, and its int result comes back as decimal text; each call
    // builds a fresh UPDTRun, so two calls on one root share only the root's files.
    const std::string out = testinside::Run(root, [&] {
        UPDTRun run;
        if (prepare) prepare(run);
        return std::to_string(WithFileSizeLimit(limit, [&] { return step(run); }));
    });
    // Empty output becomes -1000, a result no case expects, so the comparison fails plainly
    // instead of std::stoi throwing on an empty string.
    return out.empty() ? -1000 : std::stoi(out);
}

// The lines the updater logged (not the library's own).
std::vector<std::string> UpdaterLines(const ApplianceRoot &root)
{
    std::vector<std::string> lines;
    for (const std::string &line : testsupport::Lines(root.messages())) {
        // The syslog prefix ends at the first ": "; a line without one is not a message and is
        // skipped. For example "x: updater.c:12 y" gives "updater.c:12 y".
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string text = line.substr(colon + 2);
        // Each rfind(prefix, 0) == 0 is a starts-with test; only messages opening with one of
        // these five updater prefixes are kept, and anything else the library logs is dropped.
        if (text.rfind("updater.c:", 0) == 0 || text.rfind("UPDTUpdateConfig", 0) == 0 ||
            text.rfind("UpdateCodepageKey", 0) == 0 || text.rfind("ConvertFtpWriteOnly", 0) == 0 ||
            text.rfind("UPDTRestoreJumboFrames", 0) == 0) {
            lines.push_back(text);
        }
    }
    return lines;
}

// A log line with its line number replaced by "N".
std::string WithoutLineNumber(std::string line)
{
    // The openers are tried in this order, and only the first one whose first occurrence is
    // followed by digits is rewritten. "UPDTUpdateConfig(12) Failed" becomes "UPDTUpdateConfig(N)
    // Failed". In "updater.c:7(X) ... errno=(21)" only the 7 becomes N, which is why the expected
    // lines keep "(21)".
    for (const char *open : {"updater.c:", "(", " ("}) {
        const size_t at = line.find(open);
        if (at == std::string::npos) continue;
        const size_t digits = at + std::string(open).size();
        size_t end = digits;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
        // An opener not followed by a digit, such as "(UPDTUpdateConfig)", is left alone and the
        // next opener is tried.
        if (end > digits) {
            line.replace(digits, end - digits, "N");
            return line;
        }
    }
    return line;
}

// These are the updater's own messages with their source line numbers masked, so the expected
// lines hold however the updater source is laid out.
std::vector<std::string> Logged(const ApplianceRoot &root)
{
    std::vector<std::string> lines;
    for (const std::string &line : UpdaterLines(root)) lines.push_back(WithoutLineNumber(line));
    return lines;
}

// Files named after path with a suffix ("<path>.XXXXXX") left next to it.
std::vector<std::string> TemporaryFiles(const ApplianceRoot &root, const std::string &path)
{
    const fs::path file(root.host(path));
    // Any name starting "<name>." counts, for example "crontab.Ab12Cd" next to /etc/crontab; tests
    // expect none of these to remain once a rewrite has finished or failed.
    const std::string prefix = file.filename().string() + ".";
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(file.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(name);
    }
    return found;
}

// An inode of 0 means stat failed. The crontab test uses the inode to tell a file replaced by a
// new one from a file left in place.
ino_t Inode(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// ---- the FTP passive ports ----

struct PortCase {
    const char *what;
    const char *before;  // the port keys of the settings
    const char *after;   // null: unchanged
    int result;
    const char *logged;  // null: nothing
    // A file-size limit for the step, as in WithFileSizeLimit; -1 means none. WriteFails sets 1,
    // so any rewrite of the settings fails.
    long limit = -1;
};

class PassivePorts : public ::testing::TestWithParam<PortCase> {};

TEST_P(PassivePorts, NarrowOnlyAValidRangeWiderThan128Ports)
{
    const PortCase &c = GetParam();
    ApplianceRoot root;
    // A hostname line goes first so that every comparison also shows the unrelated keys surviving
    // in their place.
    const std::string before = std::string("hostname=\"brimbox\"\n") + c.before;
    WriteFile(root.host(kInfo), before);
    EXPECT_EQ(RunStep(root, &UpdateFTPPassivePortRange, nullptr, c.limit), c.result);
    // With no expected text, the file must be exactly what was written, whatever the step
    // returned.
    EXPECT_EQ(ReadFile(root.host(kInfo)), c.after == nullptr ? before : std::string("hostname=\"brimbox\"\n") + c.after);
    if (c.logged == nullptr) {
        EXPECT_THAT(Logged(root), ::testing::IsEmpty());
    } else {
        EXPECT_THAT(Logged(root), ::testing::ElementsAre(c.logged));
    }
}

const std::string kLong(200, '1');

// Narrowing keeps the low port and sets high to low + 127. For OneTooMany, 55536..55664 is 129
// ports and becomes 55536..55663, which is 128. Wide becomes 1024 + 127 = 1151, the value
// WriteFails shows in its log line. Ranges that are missing, non-numeric, zero, above 65535 or
// inverted are left as they are with result 0. Only a key that cannot be read returns -1 and logs.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PassivePorts,
    ::testing::Values(
        PortCase{"Exactly128", "ftplowport=\"55536\"\nftphighport=\"55663\"\n", nullptr, 0, nullptr},
        PortCase{"OneTooMany", "ftplowport=\"55536\"\nftphighport=\"55664\"\n",
                 "ftplowport=\"55536\"\nftphighport=\"55663\"\n", 0, nullptr},
        PortCase{"Wide", "ftplowport=\"1024\"\nftphighport=\"65535\"\n", "ftplowport=\"1024\"\nftphighport=\"1151\"\n", 0,
                 nullptr},
        // A range the server could not have used is no range to narrow.
        PortCase{"LowMissing", "ftphighport=\"65535\"\n", nullptr, 0, nullptr},
        PortCase{"HighMissing", "ftplowport=\"55536\"\n", nullptr, 0, nullptr},
        PortCase{"LowNotANumber", "ftplowport=\"any\"\nftphighport=\"65535\"\n", nullptr, 0, nullptr},
        PortCase{"LowZero", "ftplowport=\"0\"\nftphighport=\"65535\"\n", nullptr, 0, nullptr},
        PortCase{"HighBeyondPorts", "ftplowport=\"1024\"\nftphighport=\"70000\"\n", nullptr, 0, nullptr},
        PortCase{"LowAboveHigh", "ftplowport=\"60000\"\nftphighport=\"50000\"\n", nullptr, 0, nullptr},
        PortCase{"LowUnreadable", "ftplowport=\"1111111111111111111111111111111111111111111111111111111111111111"
                                  "11111111111111111111111111111111111111111111111111111111111111111111111\"\n"
                                  "ftphighport=\"65535\"\n",
                 nullptr, -1, "updater.c:N(UpdateFTPPassivePortRange) SLIBFileGetKeyValue(SZF_VEMO_INFO, SZK_FTP_LOW_PORT) fail"},
        PortCase{"HighUnreadable", "ftplowport=\"1024\"\nftphighport=\"1111111111111111111111111111111111111111111111111"
                                   "11111111111111111111111111111111111111111111111111111111111111111111111111111111111"
                                   "1\"\n",
                 nullptr, -1, "updater.c:N(UpdateFTPPassivePortRange) SLIBFileGetKeyValue(SZF_VEMO_INFO, SZK_FTP_HIGH_PORT) fail"},
        PortCase{"WriteFails", "ftplowport=\"1024\"\nftphighport=\"65535\"\n", nullptr, -1,
                 "updater.c:N(UpdateFTPPassivePortRange) VEMOINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[1151]) fail", 1}),
    [](const ::testing::TestParamInfo<PortCase> &i) { return std::string(i.param.what); });

// ---- the code pages ----

struct CodePageCase {
    const char *what;
    const char *before;
    const char *after;
};

class CodePages : public ::testing::TestWithParam<CodePageCase> {};

// The conversion must be idempotent: a second run on its own output changes nothing and logs
// nothing.
TEST_P(CodePages, BecomeLanguageCodesOnceAndStaySoOnASecondRun)
{
    const CodePageCase &c = GetParam();
    ApplianceRoot root;
    WriteFile(root.host(kInfo), c.before);
    // A success logs nothing at all; Logged is checked only once, after both runs.
    EXPECT_EQ(RunStep(root, &UPDTConvertCodePages), 0);
    EXPECT_EQ(ReadFile(root.host(kInfo)), c.after);
    // A power cut after the conversion runs it again on the converted keys.
    EXPECT_EQ(RunStep(root, &UPDTConvertCodePages), 0);
    EXPECT_EQ(ReadFile(root.host(kInfo)), c.after);
    EXPECT_THAT(Logged(root), ::testing::IsEmpty());
}

// The expected strings give the mapping: 936 becomes chs and 950 becomes cht. Unknown numbers,
// empty values and missing keys all become enu, and missing keys are appended after the existing
// ones. In the first case codepage_apple disappears from the file.
INSTANTIATE_TEST_SUITE_P(
    Values, CodePages,
    ::testing::Values(
        CodePageCase{"Chinese", "codepage=\"936\"\ncodepage_mediaservice=\"950\"\ncodepage_apple=\"10008\"\n",
                     "codepage=\"chs\"\ncodepage_mediaservice=\"cht\"\n"},
        CodePageCase{"EachNumber",
                     "codepage=\"852\"\ncodepage_mediaservice=\"866\"\n",
                     "codepage=\"plk\"\ncodepage_mediaservice=\"rus\"\n"},
        CodePageCase{"JapaneseKorean", "codepage=\"932\"\ncodepage_mediaservice=\"949\"\n",
                     "codepage=\"jpn\"\ncodepage_mediaservice=\"krn\"\n"},
        CodePageCase{"TurkishAndWestern", "codepage=\"1254\"\ncodepage_mediaservice=\"850\"\n",
                     "codepage=\"trk\"\ncodepage_mediaservice=\"enu\"\n"},
        CodePageCase{"UnknownNumberAndEmpty", "codepage=\"437\"\ncodepage_mediaservice=\"\"\n",
                     "codepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n"},
        CodePageCase{"Missing", "hostname=\"brimbox\"\n",
                     "hostname=\"brimbox\"\ncodepage=\"enu\"\ncodepage_mediaservice=\"enu\"\n"},
        CodePageCase{"AlreadyConverted", "codepage=\"chs\"\ncodepage_mediaservice=\"jpn\"\n",
                     "codepage=\"chs\"\ncodepage_mediaservice=\"jpn\"\n"}),
    [](const ::testing::TestParamInfo<CodePageCase> &i) { return std::string(i.param.what); });

TEST(CodePageWrite, FailureIsLoggedPerKeyAndTheKeysStay)
{
    ApplianceRoot root;
    const std::string before = "codepage=\"936\"\ncodepage_mediaservice=\"950\"\n";
    WriteFile(root.host(kInfo), before);
    // A one-byte limit makes every key's write fail, yet the step still returns 0; it logs one
    // line per key in key order and leaves the file as it was.
    EXPECT_EQ(RunStep(root, &UPDTConvertCodePages, nullptr, 1), 0);
    EXPECT_EQ(ReadFile(root.host(kInfo)), before);
    EXPECT_THAT(Logged(root), ::testing::ElementsAre("UpdateCodepageKey (N) Failed to set key [codepage] to value [chs]",
                                                     "UpdateCodepageKey (N) Failed to set key [codepage_mediaservice] to "
                                                     "value [cht]"));
}

// ---- the MTU keys ----

struct MtuCase {
    const char *what;
    bool renumber;  // the old build is old enough for the renumbering
    const char *before;
    const char *after;
};

class MtuKeys : public ::testing::TestWithParam<MtuCase> {};

// Renumbering runs first only when the case says the build is old enough; the move always runs
// after it.
TEST_P(MtuKeys, RenumberThenMoveToTheInterfaceKey)
{
    const MtuCase &c = GetParam();
    ApplianceRoot root;
    WriteFile(root.host(kInfo), c.before);
    if (c.renumber) {
        EXPECT_EQ(RunStep(root, &UPDTRenumberJumboMTU), 0);
    }
    EXPECT_EQ(RunStep(root, &UPDTMoveMTUValue), 0);
    EXPECT_EQ(ReadFile(root.host(kInfo)), c.after);
    EXPECT_THAT(Logged(root), ::testing::IsEmpty());
}

// Jumbo9000 is renumbered to 8000 and 4074 to 4000, while 1500 is kept; the value then moves to
// eth0_mtu, appended after the other keys. Without renumbering, MTUValue's 9000 overwrites an
// existing eth0_mtu of 1500. With no MTUValue, eth0_mtu stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Values, MtuKeys,
    ::testing::Values(MtuCase{"Jumbo9000", true, "MTUValue=\"9000\"\nhostname=\"b\"\n", "hostname=\"b\"\neth0_mtu=\"8000\"\n"},
                      MtuCase{"Jumbo4074", true, "MTUValue=\"4074\"\n", "eth0_mtu=\"4000\"\n"},
                      MtuCase{"OtherValueKept", true, "MTUValue=\"1500\"\n", "eth0_mtu=\"1500\"\n"},
                      MtuCase{"MovedWithoutRenumbering", false, "MTUValue=\"9000\"\neth0_mtu=\"1500\"\n",
                              "eth0_mtu=\"9000\"\n"},
                      MtuCase{"NoOldKey", true, "eth0_mtu=\"9000\"\n", "eth0_mtu=\"9000\"\n"}),
    [](const ::testing::TestParamInfo<MtuCase> &i) { return std::string(i.param.what); });

TEST(MtuKeys, OldKeyStaysWhenItsValueCouldNotBeMoved)
{
    // The new key makes the file longer, the removal shorter: with no room
    // for a longer file only the removal could succeed.
    ApplianceRoot root;
    const std::string before = "MTUValue=\"8000\"\nhostname=\"brimbox\"\n";
    WriteFile(root.host(kInfo), before);
    // The limit is the file's own 35 bytes, so adding eth0_mtu cannot fit. The step returns -1 and
    // MTUValue is kept, so the value still exists in one of the two keys.
    EXPECT_EQ(RunStep(root, &UPDTMoveMTUValue, nullptr, static_cast<long>(before.size())), -1);
    EXPECT_EQ(ReadFile(root.host(kInfo)), before);
    EXPECT_THAT(Logged(root), ::testing::ElementsAre("UPDTUpdateConfig(N) Failed to update MTUValue in /etc/vemoinfo.conf."));
}

TEST(MtuKeys, FailedRenumberingIsLogged)
{
    ApplianceRoot root;
    WriteFile(root.host(kInfo), "MTUValue=\"9000\"\n");
    // With any rewrite failing, renumbering returns -1, logs one line and leaves 9000
    // unrenumbered.
    EXPECT_EQ(RunStep(root, &UPDTRenumberJumboMTU, nullptr, 1), -1);
    EXPECT_EQ(ReadFile(root.host(kInfo)), "MTUValue=\"9000\"\n");
    EXPECT_THAT(Logged(root), ::testing::ElementsAre("UPDTUpdateConfig(N) Failed to update MTUValue in /etc/vemoinfo.conf."));
}

// Three outcomes: eth0_mtu is copied to an appended bond0_mtu; no eth0_mtu means nothing is added
// and the result is 0; a failed write returns -1 and logs the key it could not set.
TEST(BondMtu, CopiesTheInterfaceValueOrLogsTheKey)
{
    const struct {
        const char *before;
        const char *after;
        long limit;
        int result;
        std::vector<std::string> logged;
    } cases[] = {
        {"eth0_mtu=\"9000\"\n", "eth0_mtu=\"9000\"\nbond0_mtu=\"9000\"\n", -1, 0, {}},
        {"hostname=\"b\"\n", "hostname=\"b\"\n", -1, 0, {}},
        {"eth0_mtu=\"9000\"\n", "eth0_mtu=\"9000\"\n", 1, -1,
         {"updater.c:N Failed to update [bond0_mtu] in /etc/vemoinfo.conf."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.before) + " limit " + std::to_string(c.limit));
        ApplianceRoot root;
        WriteFile(root.host(kInfo), c.before);
        EXPECT_EQ(RunStep(root, &UPDTCopyBondMTU, nullptr, c.limit), c.result);
        EXPECT_EQ(ReadFile(root.host(kInfo)), c.after);
        EXPECT_EQ(Logged(root), c.logged);
    }
}

// ---- the jumbo-frame pause ----

// Runs fn inside the root on a network of its own (eth0 at the root's
// "eth0_mtu") and returns what it reports.
std::string RunOnOwnNetwork(const ApplianceRoot &root, const std::function<std::string()> &fn)
{
    sim::RunOptions options;
    // A network of the run's own, so reading and lowering eth0's MTU touches only the sandbox's
    // links.
    options.privateNetwork = true;
    const int rc = sim::RunFunction(
        root.path(),
        [&] {
            // fn runs inside the root and its text comes back through kResultFile. Exit codes 100
            // and 101 mark a failed open or close, and the rc check below catches either one.
            const std::string text = fn();
            FILE *out = std::fopen(testinside::kResultFile, "w");
            if (out == nullptr) return 100;
            std::fputs(text.c_str(), out);
            return std::fclose(out) == 0 ? 0 : 101;
        },
        options);
    EXPECT_EQ(rc, 0);
    // The result file is read back from the host side of the same root.
    return ReadFile(root.host(testinside::kResultFile));
}

struct PauseCase {
    const char *what;
    // When false, the defaults file gets supportMTU="no", the setting that turns the pause off.
    bool supportMTU;
    const char *savedMtu;  // "eth0_mtu"; null: absent
    int runningMtu;        // eth0 when the update starts
    // Whether eth0 must read 1500 while paused.
    bool pauses;
};

class JumboPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(JumboPause, LowersTheRunningInterfaceOnlyAndKeepsTheSavedValue)
{
    const PauseCase &c = GetParam();
    sim::CreateOptions device;
    // The running MTU is set apart from the saved eth0_mtu, so LinkAt1500 can hold 9000 saved
    // while its link runs at 1500.
    device.eth0Mtu = c.runningMtu;
    ApplianceRoot root(device);
    std::string info = "hostname=\"brimbox\"\n";
    if (c.savedMtu != nullptr) info += std::string("eth0_mtu=\"") + c.savedMtu + "\"\n";
    WriteFile(root.host(kInfo), info);
    if (!c.supportMTU) WriteFile(root.host("/etc.defaults/vemoinfo.conf"), "supportMTU=\"no\"\n");

    // eth0 is sampled before the pause, during it and after the restore. The bond copy in between
    // must see the saved value, not the lowered 1500.
    const std::string seen = RunOnOwnNetwork(root, [] {
        UPDTRun run;
        std::string out = "start=" + std::to_string(VEMONetGetMTUSetting("eth0"));
        UPDTPauseJumboFrames(run);
        out += " paused=" + std::to_string(VEMONetGetMTUSetting("eth0"));
        // The bond's copy runs while eth0 is lowered.
        UPDTCopyBondMTU(run);
        UPDTRestoreJumboFrames(run);
        // gblMTULowered must be back to 0 after the restore, so a later restore does nothing.
        out += " end=" + std::to_string(VEMONetGetMTUSetting("eth0")) + " remembered=" + std::to_string(run.gblMTULowered);
        return out;
    });
    const std::string start = std::to_string(c.runningMtu);
    // For Jumbo the expected text is "start=9000 paused=1500 end=9000 remembered=0"; every other
    // case keeps its start value at all three points.
    EXPECT_EQ(seen, "start=" + start + " paused=" + (c.pauses ? "1500" : start) + " end=" + start + " remembered=0");
    // The settings never hold the 1500 of the pause: a power cut in the
    // middle of the update keeps the box's MTU, and the bond gets it too.
    const std::string bond = c.savedMtu != nullptr ? std::string("bond0_mtu=\"") + c.savedMtu + "\"\n" : "";
    EXPECT_EQ(ReadFile(root.host(kInfo)), info + bond);
    EXPECT_THAT(Logged(root), ::testing::IsEmpty());
}

// Only Jumbo pauses, since it alone has support, a saved jumbo value and a link actually running
// at that value.
INSTANTIATE_TEST_SUITE_P(
    Devices, JumboPause,
    ::testing::Values(PauseCase{"Jumbo", true, "9000", 9000, true},
                      PauseCase{"NoJumboSupport", false, "9000", 9000, false},
                      PauseCase{"SavedAt1500", true, "1500", 1500, false},
                      PauseCase{"NoSavedValue", true, nullptr, 1500, false},
                      // A slower link never ran the saved jumbo MTU.
                      PauseCase{"LinkAt1500", true, "9000", 1500, false}),
    [](const ::testing::TestParamInfo<PauseCase> &i) { return std::string(i.param.what); });

// ---- the legacy layout ----

struct LegacyBox {
    // A root with the legacy /writeable layout holding configs and logs, plus the old start files
    // /etc/rc and /etc/fstab that the clean-up removes.
    ApplianceRoot root;
    LegacyBox()
    {
        fs::create_directories(root.host("/writeable/configs/rc.d"));
        fs::create_directories(root.host("/writeable/logs"));
        WriteFile(root.host("/writeable/configs/vemoinfo.conf"), "hostname=\"old\"\n");
        WriteFile(root.host("/writeable/configs/rc.d/S99local"), "#!/bin/sh\n");
        ::chmod(root.host("/writeable/configs/rc.d/S99local").c_str(), 0750);
        // The name holds shell command substitution and a space. It must be copied under exactly
        // this name, and no /pwned may appear, so the name is never run.
        WriteFile(root.host("/writeable/configs/$(touch pwned) name"), "odd\n");
        // A dot file is not matched by the * in the copy command the failure log shows, so it is
        // expected not to be saved.
        WriteFile(root.host("/writeable/configs/.hidden"), "not globbed\n");
        WriteFile(root.host("/writeable/logs/messages"), "boot\n");
        WriteFile(root.host("/etc/rc"), "#!/bin/sh\nmount -a\n");
        WriteFile(root.host("/etc/fstab"), "/dev/hda1 / ext3 defaults 0 0\n");
    }
};

TEST(LegacyLayout, SavesTheOldConfigurationThenRemovesTheOldStartFiles)
{
    // The second volume has a space in its name, so the target path must hold together through the
    // copy.
    for (const char *volume : {"/volume1", "/volume 2"}) {
        SCOPED_TRACE(volume);
        LegacyBox box;
        fs::create_directories(box.root.host(volume));
        // The volume is set in the run state before the step; without this, the empty-folder test
        // shows /volume1 being used.
        EXPECT_EQ(RunStep(box.root, &UPDTLegacyLayoutCleanUp,
                          [&](UPDTRun &run) { std::snprintf(run.gszVolume, sizeof run.gszVolume, "%s", volume); }),
                  0);
        // Files from configs keep their subfolders, while the logs' files land flat beside them:
        // messages ends up at the top of s@vedconfig.
        const std::string saved = box.root.host(std::string(volume) + "/s@vedconfig");
        EXPECT_EQ(ReadFile(saved + "/vemoinfo.conf"), "hostname=\"old\"\n");
        EXPECT_EQ(ReadFile(saved + "/rc.d/S99local"), "#!/bin/sh\n");
        struct stat st {};
        ASSERT_EQ(::stat((saved + "/rc.d/S99local").c_str(), &st), 0);
        // The copy keeps permission bits: 0750 set on the source must come back as 0750.
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(ReadFile(saved + "/$(touch pwned) name"), "odd\n");
        EXPECT_EQ(ReadFile(saved + "/messages"), "boot\n");
        EXPECT_FALSE(fs::exists(saved + "/.hidden"));
        EXPECT_FALSE(fs::exists(box.root.host("/pwned")));
        EXPECT_FALSE(fs::exists(box.root.host("/etc/rc")));
        EXPECT_FALSE(fs::exists(box.root.host("/etc/fstab")));
        EXPECT_THAT(Logged(box.root), ::testing::IsEmpty());
    }
}

TEST(LegacyLayout, EmptyOrMissingFoldersAreNothingToSave)
{
    // An empty source folder and a missing one both leave an empty s@vedconfig, and /etc/rc is
    // removed either way with no log line.
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "empty");
        ApplianceRoot root;
        fs::create_directories(root.host("/writeable"));
        if (!missing) {
            fs::create_directories(root.host("/writeable/configs"));
            fs::create_directories(root.host("/writeable/logs"));
        }
        WriteFile(root.host("/etc/rc"), "x\n");
        EXPECT_EQ(RunStep(root, &UPDTLegacyLayoutCleanUp), 0);
        EXPECT_TRUE(fs::is_directory(root.host("/volume1/s@vedconfig")));
        EXPECT_TRUE(fs::is_empty(root.host("/volume1/s@vedconfig")));
        EXPECT_FALSE(fs::exists(root.host("/etc/rc")));
        EXPECT_THAT(Logged(root), ::testing::IsEmpty());
    }
}

TEST(LegacyLayout, FailedSaveKeepsTheOldStartFiles)
{
    LegacyBox box;
    // Something that is not a folder where the saved configuration goes.
    WriteFile(box.root.host("/volume1/s@vedconfig"), "in the way\n");
    EXPECT_EQ(RunStep(box.root, &UPDTLegacyLayoutCleanUp), -1);
    EXPECT_EQ(ReadFile(box.root.host("/etc/rc")), "#!/bin/sh\nmount -a\n");
    EXPECT_EQ(ReadFile(box.root.host("/etc/fstab")), "/dev/hda1 / ext3 defaults 0 0\n");
    EXPECT_EQ(ReadFile(box.root.host("/volume1/s@vedconfig")), "in the way\n");
    EXPECT_THAT(Logged(box.root),
                ::testing::ElementsAre(
                    "updater.c:N(UPDTUpdateConfig) Failed to execute szCmd=[/bin/mkdir -p /volume1/s@vedconfig], "
                    "errno=(0)[Success]",
                    "updater.c:N(UPDTUpdateConfig) Failed to execute szCmd=[/bin/cp -a /writeable/configs/* "
                    "/writeable/logs/* /volume1/s@vedconfig], errno=(0)[Success]"));
}

TEST(LegacyLayout, AStartFileThatCannotBeRemovedFailsTheCleanUp)
{
    LegacyBox box;
    // /etc/rc becomes a directory, which a plain removal refuses with EISDIR, errno 21 in the
    // expected line.
    fs::remove(box.root.host("/etc/rc"));
    fs::create_directories(box.root.host("/etc/rc/init.d"));
    // One failed removal does not stop the other: fstab still goes, and the step returns -1.
    EXPECT_EQ(RunStep(box.root, &UPDTLegacyLayoutCleanUp), -1);
    EXPECT_TRUE(fs::is_directory(box.root.host("/etc/rc")));
    // The other one still goes.
    EXPECT_FALSE(fs::exists(box.root.host("/etc/fstab")));
    EXPECT_THAT(Logged(box.root), ::testing::ElementsAre("updater.c:N(UPDTUpdateConfig) Failed to remove /etc/rc, "
                                                         "errno=(21)[Is a directory]"));
}

// ---- the crontab ----

constexpr char kCrontab[] = "/etc/crontab";
// The crontab's head lines, which every rewrite must keep unchanged.
const std::string kCronHead = "SHELL=/bin/sh\nPATH=/sbin:/bin:/usr/sbin:/usr/bin\n#minute\thour\tmday\tmonth\twday\twho\tcommand\n";
// A line naming neither vacuumdb nor the old log clean-up, which must survive both steps.
const std::string kKeep = "0\t2\t*\t*\t*\troot\t/usr/vemo/bin/rotate\n";
const std::string kVacuum = "0\t3\t*\t*\t*\troot\t/usr/bin/vacuumdb -a -z\n";
// The exact line UPDTRemoveOldLogCleanUpLine removes; a similar line with another file name is
// kept.
const std::string kOldLog = "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n";

struct CronCase {
    const char *what;
    Step step;
    std::string before;
    std::string after;
};

class CrontabCleanUp : public ::testing::TestWithParam<CronCase> {};

TEST_P(CrontabCleanUp, DropsEveryLineWithTheTextAndKeepsTheRest)
{
    const CronCase &c = GetParam();
    ApplianceRoot root;
    WriteFile(root.host(kCrontab), c.before);
    ::chmod(root.host(kCrontab).c_str(), 0600);
    // The inode is taken before the run so that a rewrite with nothing to drop can be shown to
    // keep the very same file.
    const ino_t before = Inode(root.host(kCrontab));
    EXPECT_EQ(RunStep(root, c.step), 0);
    EXPECT_EQ(ReadFile(root.host(kCrontab)), c.after);
    struct stat st {};
    ASSERT_EQ(::stat(root.host(kCrontab).c_str(), &st), 0);
    // The rewritten crontab keeps the 0600 set above instead of taking the process umask.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing to drop: the crontab is not even replaced.
    if (c.before == c.after) {
        EXPECT_EQ(Inode(root.host(kCrontab)), before);
    }
    // No "crontab.*" copy is left next to it after a successful rewrite.
    EXPECT_THAT(TemporaryFiles(root, kCrontab), ::testing::IsEmpty());
    EXPECT_THAT(Logged(root), ::testing::IsEmpty());
}

// Every line containing vacuumdb goes, including a commented one and an unterminated last line.
// The old-log step matches the literal text "*.html", so the a.html line stays. EveryLineGoes
// leaves an empty file, not a removed one.
INSTANTIATE_TEST_SUITE_P(
    Lines, CrontabCleanUp,
    ::testing::Values(
        CronCase{"Vacuumdb", &UPDTRemoveVacuumdbLines,
                 kCronHead + kVacuum + kKeep + "#30\t3\t*\t*\t0\troot\t/usr/bin/vacuumdb -f\n" + kOldLog,
                 kCronHead + kKeep + kOldLog},
        CronCase{"NoVacuumdb", &UPDTRemoveVacuumdbLines, kCronHead + kKeep, kCronHead + kKeep},
        CronCase{"LastLineWithoutNewline", &UPDTRemoveVacuumdbLines, kCronHead + kKeep + "1\t1\t*\t*\t*\troot\tvacuumdb",
                 kCronHead + kKeep},
        CronCase{"OldLogCleanUp", &UPDTRemoveOldLogCleanUpLine,
                 kCronHead + kOldLog + kVacuum + "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/a.html\n",
                 kCronHead + kVacuum + "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/a.html\n"},
        CronCase{"EveryLineGoes", &UPDTRemoveOldLogCleanUpLine, kOldLog, ""}),
    [](const ::testing::TestParamInfo<CronCase> &i) { return std::string(i.param.what); });

TEST(CrontabCleanUp, MissingCrontabStaysMissing)
{
    for (Step step : {&UPDTRemoveVacuumdbLines, &UPDTRemoveOldLogCleanUpLine}) {
        ApplianceRoot root;
        // A missing crontab is success: 0 is returned, and nothing is created or logged.
        EXPECT_EQ(RunStep(root, step), 0);
        EXPECT_FALSE(fs::exists(root.host(kCrontab)));
        EXPECT_THAT(Logged(root), ::testing::IsEmpty());
    }
}

TEST(CrontabCleanUp, NeverWritesThroughAFileInTmp)
{
    // Anyone may plant a link in /tmp; the new crontab is made next to the old one.
    ApplianceRoot root;
    WriteFile(root.host(kCrontab), kCronHead + kVacuum + kOldLog);
    WriteFile(root.host("/etc/victim"), "untouched\n");
    // A link at a fixed /tmp name points at another file; both steps must leave that file and the
    // link untouched.
    fs::create_symlink("/etc/victim", root.host("/tmp/crontab_tmp"));
    EXPECT_EQ(RunStep(root, &UPDTRemoveVacuumdbLines), 0);
    EXPECT_EQ(RunStep(root, &UPDTRemoveOldLogCleanUpLine), 0);
    // Together the two steps drop the vacuumdb line and the old log line, leaving only the head.
    EXPECT_EQ(ReadFile(root.host(kCrontab)), kCronHead);
    EXPECT_EQ(ReadFile(root.host("/etc/victim")), "untouched\n");
    EXPECT_TRUE(fs::is_symlink(root.host("/tmp/crontab_tmp")));
}

TEST(CrontabCleanUp, FailedRewriteLeavesTheCrontabWhole)
{
    const struct {
        Step step;
        const char *logged;
    } cases[] = {
        {&UPDTRemoveVacuumdbLines, "UPDTUpdateConfig(N) Failed to remove vacuumdb from crontab."},
        {&UPDTRemoveOldLogCleanUpLine, "UPDTUpdateConfig(N) Failed to remove \"rm -f /var/log/\\*.html\" from crontab."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        ApplianceRoot root;
        const std::string before = kCronHead + kVacuum + kOldLog + kKeep;
        WriteFile(root.host(kCrontab), before);
        // An 8-byte limit means the new crontab cannot be written. The step returns -1, the
        // original stays whole, and the logged message escapes the * as \*.
        EXPECT_EQ(RunStep(root, c.step, nullptr, 8), -1);
        EXPECT_EQ(ReadFile(root.host(kCrontab)), before);
        EXPECT_THAT(Logged(root), ::testing::ElementsAre(c.logged));
    }
}

// ---- the SMB option ----

constexpr char kSmb[] = "/usr/vemo/etc/smb.conf";

// "ftp write only" set to yes, with or without spaces around "=", becomes three disable lines at
// the same place in its share. Set to no, the line is dropped. Everything else stays.
TEST(FtpWriteOnly, EachShareLineBecomesTheThreeDisableOptionsOrGoes)
{
    const struct {
        const char *what;
        std::string before;
        std::string after;
    } cases[] = {
        {"yes and no",
         "[global]\n\tworkgroup=WORKGROUP\n[drop]\n\tpath=/volume1/drop\n\tftp write only = yes\n\tbrowseable=yes\n"
         "[music]\n\tpath=/volume1/music\n\tftp write only=no\n[video]\n\tpath=/volume1/video\n",
         "[global]\n\tworkgroup=WORKGROUP\n[drop]\n\tpath=/volume1/drop\n\tftp disable list=yes\n\tftp disable "
         "modify=yes\n\tftp disable download=yes\n\tbrowseable=yes\n[music]\n\tpath=/volume1/music\n[video]\n"
         "\tpath=/volume1/video\n"},
        {"last line without newline", "[drop]\n\tcomment=x\n\tftp write only=yes",
         "[drop]\n\tcomment=x\n\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n"},
        {"nothing to convert", "[global]\n\tworkgroup=WORKGROUP\n", "[global]\n\tworkgroup=WORKGROUP\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ApplianceRoot root;
        WriteFile(root.host(kSmb), c.before);
        ::chmod(root.host(kSmb).c_str(), 0640);
        ::chown(root.host(kSmb).c_str(), 0, 100);
        EXPECT_EQ(RunStep(root, &UPDTConvertFtpWriteOnly), 0);
        EXPECT_EQ(ReadFile(root.host(kSmb)), c.after);
        struct stat st {};
        ASSERT_EQ(::stat(root.host(kSmb).c_str(), &st), 0);
        // The converted file keeps the 0640 mode and group 100 set before the run.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_gid, 100u);
        EXPECT_THAT(Logged(root), ::testing::IsEmpty());
    }
}

TEST(FtpWriteOnly, NeverWritesThroughTheOldFixedTemporaryName)
{
    ApplianceRoot root;
    WriteFile(root.host(kSmb), "[drop]\n\tftp write only=yes\n");
    WriteFile(root.host("/etc/victim"), "untouched\n");
    // A link at the fixed name smb.conf.tmp points elsewhere; the conversion must still produce
    // the new smb.conf and leave the linked file alone.
    fs::create_symlink("/etc/victim", root.host("/usr/vemo/etc/smb.conf.tmp"));
    EXPECT_EQ(RunStep(root, &UPDTConvertFtpWriteOnly), 0);
    EXPECT_EQ(ReadFile(root.host(kSmb)),
              "[drop]\n\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n");
    EXPECT_EQ(ReadFile(root.host("/etc/victim")), "untouched\n");
}

TEST(FtpWriteOnly, FailuresLeaveTheFileAndAreLoggedTwice)
{
    const std::string before = "[drop]\n\tftp write only=yes\n";
    {
        ApplianceRoot root;
        // With no smb.conf, the step returns -1, creates no file, and logs the open failure with
        // its reason followed by the caller's line.
        EXPECT_EQ(RunStep(root, &UPDTConvertFtpWriteOnly), -1);
        EXPECT_FALSE(fs::exists(root.host(kSmb)));
        EXPECT_THAT(Logged(root), ::testing::ElementsAre("ConvertFtpWriteOnly (N) Failed to open /usr/vemo/etc/smb.conf "
                                                         "(No such file or directory)",
                                                         "UPDTUpdateConfig (N) Failed to convert FTP write only flag"));
    }
    {
        ApplianceRoot root;
        WriteFile(root.host(kSmb), before);
        // With writes limited to 8 bytes, the rewrite fails. The step returns -1, the file and its
        // contents stay, and no temporary copy is left; the write failure is matched only by
        // substring.
        EXPECT_EQ(RunStep(root, &UPDTConvertFtpWriteOnly, nullptr, 8), -1);
        EXPECT_EQ(ReadFile(root.host(kSmb)), before);
        EXPECT_THAT(Logged(root), ::testing::ElementsAre(HasSubstr("Failed to write"),
                                                         "UPDTUpdateConfig (N) Failed to convert FTP write only flag"));
        EXPECT_THAT(TemporaryFiles(root, kSmb), ::testing::IsEmpty());
    }
}

// ---- the bond ----

constexpr char kScripts[] = "/etc/sysconfig/network-scripts";

std::string Scripts(const ApplianceRoot &root)
{
    // The files are sorted by name and each one's text follows a "== name" header, so a single
    // string comparison catches added, removed or edited interface files.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(root.host(kScripts))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &name : names) out += "== " + name + "\n" + ReadFile(root.host(std::string(kScripts) + "/" + name));
    return out;
}

std::string NetworkCalls(const ApplianceRoot &root)
{
    // An empty string means the network script was never called, because its call record does not
    // exist.
    const std::string path = root.host(sim::kRcNetworkCallsPath);
    return fs::exists(path) ? ReadFile(path) : "";
}

TEST(AlbBond, OnlyAdaptiveLoadBalancingBecomesActiveBackup)
{
    // Of these four bond modes only kAlb changes anything.
    for (sim::Bond bond : {sim::Bond::kAlb, sim::Bond::k8023ad, sim::Bond::kActiveBackup, sim::Bond::kNone}) {
        SCOPED_TRACE(static_cast<int>(bond));
        sim::CreateOptions device;
        device.bond = bond;
        ApplianceRoot root(device);
        const std::string before = Scripts(root);
        EXPECT_EQ(RunStep(root, &UPDTReplaceAlbBond), 0);
        if (bond == sim::Bond::kAlb) {
            // For an ALB bond, the interface files switch to active-backup with no balance-alb
            // left, the bond's sysfs mode reads "active-backup 1", and the network script is
            // called.
            EXPECT_THAT(Scripts(root), HasSubstr("BONDING_OPTS=\"mode=active-backup "));
            EXPECT_THAT(Scripts(root), Not(HasSubstr("balance-alb")));
            EXPECT_EQ(ReadFile(root.host("/sys/class/net/bond0/bonding/mode")), "active-backup 1\n");
            EXPECT_NE(NetworkCalls(root), "");
        } else {
            // Every other mode leaves the files identical and never restarts networking.
            EXPECT_EQ(Scripts(root), before);
            EXPECT_EQ(NetworkCalls(root), "");
        }
        EXPECT_THAT(Logged(root), ::testing::IsEmpty());
    }
}

TEST(AlbBond, FailedChangeIsLoggedAndTheInterfaceFilesStay)
{
    sim::CreateOptions device;
    device.bond = sim::Bond::kAlb;
    ApplianceRoot root(device);
    const std::string before = Scripts(root);
    // No room for the new interface files.
    EXPECT_EQ(RunStep(root, &UPDTReplaceAlbBond, nullptr, 8), -1);
    EXPECT_EQ(Scripts(root), before);
    EXPECT_THAT(Logged(root), ::testing::ElementsAre("UPDTUpdateConfig (N) Failed to remove ALB"));
}

// ---- the FTP server's deny list ----

constexpr char kHostsDeny[] = "/etc/hosts.deny";

// The addresses of the auto-block list, in record order.
std::vector<std::string> Blocked(const ApplianceRoot &root)
{
    const std::string bytes = ReadFile(root.host(SZF_AUTOBLOCK_DENY));
    std::vector<std::string> out;
    // Only whole AUTOBLOCK_RECORD_SIZE records are read; a shorter tail is ignored.
    for (size_t at = 0; at + AUTOBLOCK_RECORD_SIZE <= bytes.size(); at += AUTOBLOCK_RECORD_SIZE) {
        // Each record's IPv4 address is the four bytes starting at offset 4, printed in dotted
        // form.
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at + 4);
        out.push_back(std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
                      std::to_string(p[3]));
    }
    return out;
}

// Lines of hosts.deny that are not for ftpd; the conversion must leave them as they are.
const std::string kDenyOthers = "# the FTP server's hosts\nALL: .example\n";

struct DenyCase {
    const char *what;
    std::string info;
    std::string deny;
    long limit;
    int result;
    std::string infoAfter;
    std::string denyAfter;
    std::vector<std::string> blocked;
    std::vector<std::string> logged;
};

class FtpDenyList : public ::testing::TestWithParam<DenyCase> {};

TEST_P(FtpDenyList, MovesToTheAutoBlockList)
{
    const DenyCase &c = GetParam();
    ApplianceRoot root;
    WriteFile(root.host(kInfo), c.info);
    WriteFile(root.host(kHostsDeny), c.deny);
    // Every field is compared after the run: the settings, what remains of hosts.deny, the block
    // list in record order, and the log.
    EXPECT_EQ(RunStep(root, &AutoBlockConvertFTPBlockIP, nullptr, c.limit), c.result);
    EXPECT_EQ(ReadFile(root.host(kInfo)), c.infoAfter);
    EXPECT_EQ(ReadFile(root.host(kHostsDeny)), c.denyAfter);
    EXPECT_EQ(Blocked(root), c.blocked);
    EXPECT_EQ(Logged(root), c.logged);
}

const std::string kTwo = "ftpd: 192.168.0.7\n" + kDenyOthers + "ftpd: 10.0.0.5\n";

INSTANTIATE_TEST_SUITE_P(
    Lists, FtpDenyList,
    ::testing::Values(
        DenyCase{"WithAutoDeny", "hostname=\"b\"\nftpipautodeny=\"yes\"\n", kTwo, -1, 0,
                 "hostname=\"b\"\nautoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n", kDenyOthers,
                 {"10.0.0.5", "192.168.0.7"}, {}},
        DenyCase{"WithoutAutoDeny", "hostname=\"b\"\nftpipautodeny=\"no\"\n", kTwo, -1, 0, "hostname=\"b\"\n",
                 kDenyOthers, {"10.0.0.5", "192.168.0.7"}, {}},
        DenyCase{"EmptyList", "ftpipautodeny=\"yes\"\n", kDenyOthers, -1, 0, "ftpipautodeny=\"yes\"\n", kDenyOthers,
                 {}, {}},
        // glibc takes no leading zero in an address: one of three cannot be added.
        DenyCase{"OneNotAdded", "hostname=\"b\"\n", kTwo + "ftpd: 010.0.0.9\n", -1, 0, "hostname=\"b\"\n",
                 kTwo + "ftpd: 010.0.0.9\n", {"10.0.0.5", "192.168.0.7"},
                 {"updater.c:N VEMOAutoBlockIPAdd() failed!! szIP=[010.0.0.9], vemoerr=[0x1000]"}},
        // The rules make the settings longer, the switch's removal shorter:
        // the switch stays when the rules could not be stored.
        DenyCase{"RulesNotStored", "hostname=\"brimbox\"\nftpipautodeny=\"yes\"\n", kTwo, 40, 0,
                 "hostname=\"brimbox\"\nftpipautodeny=\"yes\"\n", kDenyOthers, {"10.0.0.5", "192.168.0.7"},
                 {"updater.c:N Failed to set autoblock config."}}),
    [](const ::testing::TestParamInfo<DenyCase> &i) { return std::string(i.param.what); });

TEST(FtpDenyListErrors, UnreadableListFailsBeforeAnythingChanges)
{
    ApplianceRoot root;
    WriteFile(root.host(kInfo), "ftpipautodeny=\"yes\"\n");
    // A directory in place of hosts.deny cannot be read as a list, so the step fails before any
    // setting changes and logs two lines.
    fs::create_directories(root.host(kHostsDeny));
    EXPECT_EQ(RunStep(root, &AutoBlockConvertFTPBlockIP), -1);
    EXPECT_EQ(ReadFile(root.host(kInfo)), "ftpipautodeny=\"yes\"\n");
    EXPECT_THAT(Logged(root), ::testing::ElementsAre("updater.c:N Failed to get FTP blocked ip list.",
                                                     "updater.c:N AutoBlockConvertFTPBlockIP() failed!!"));
}

// ---- "eventtest" ----

TEST(EventTest, RemovedOrItsAbsenceLogged)
{
    const struct {
        const char *before;
        const char *after;
        std::vector<std::string> logged;
    } cases[] = {
        {"hostname=\"b\"\neventtest=\"1\"\n", "hostname=\"b\"\n", {}},
        {"hostname=\"b\"\n", "hostname=\"b\"\n",
         {"updater.c:N Fail to remove key [eventtest] from /etc/vemoinfo.conf, vemoerr=[0x2000]"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        ApplianceRoot root;
        WriteFile(root.host(kInfo), c.before);
        // Removing eventtest returns 0 whether or not the key was there. Its absence is only
        // logged, with the vemoerr value shown in the second case.
        EXPECT_EQ(RunStep(root, &UPDTRemoveEventTest), 0);
        EXPECT_EQ(ReadFile(root.host(kInfo)), c.after);
        EXPECT_EQ(Logged(root), c.logged);
    }
}

}  // namespace
