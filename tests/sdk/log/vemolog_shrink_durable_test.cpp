// A shrunk event log survives a power cut: the fresh ring is synced before it
// replaces the log, and the log's directory after. Seen in the virtual
// appliance's call log, where the preloaded library logs every fsync of a
// program started in the root (the durable probe, running VEMOLogChangeSize).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "sandbox.h"
#include "slib/log.h"
#include "vemolog_test_support.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The default file of the connection log (class 3), with no /etc/vemolog.conf.
constexpr const char kConnLog[] = "/var/log/vemoconn.log";

struct Shrunk {
    std::string output;
    std::vector<std::string> calls;
};

// Three 40-byte records A, B, C in the connection log, shrunk to 100 bytes
// by a program of the appliance.
Shrunk ShrinkInside(const ApplianceRoot &root)
{
    WriteFile(root.host(kConnLog), logtest::Header(16, 136) + logtest::SizedRecord(40, "A") +
                                       logtest::SizedRecord(40, "B") + logtest::SizedRecord(40, "C"));
    fs::copy_file(DURABLE_PROBE, root.host("/bin/durable_probe"), fs::copy_options::overwrite_existing);
    WriteFile(root.host("/.vemosim/calls"), "");
    sim::RunProgram(root.path(), {"/bin/sh", "-c", "durable_probe shrink 3 100 > /tmp/.output 2>&1"});
    Shrunk s{ReadFile(root.host("/tmp/.output")), {}};
    std::istringstream in(ReadFile(root.host("/.vemosim/calls")));
    for (std::string line; std::getline(in, line);) s.calls.push_back(line);
    return s;
}

std::vector<std::string> Kept(const ApplianceRoot &root)
{
    std::vector<std::string> names;
    for (const auto &r : logtest::WalkRingFile(root.host(kConnLog)).records) names.push_back(r.texts[0].substr(0, 1));
    return names;
}

TEST(VemologShrinkDurable, TheRingIsSyncedBeforeTheRenameAndTheDirectoryAfter)
{
    const ApplianceRoot root;
    const Shrunk s = ShrinkInside(root);
    EXPECT_EQ(s.output, "rc=0\n");
    ASSERT_EQ(s.calls.size(), 2u) << ::testing::PrintToString(s.calls);
    EXPECT_TRUE(std::regex_match(s.calls[0], std::regex("durable_probe: fsync file /var/log/vemoconn\\.log[0-9]+-[0-9]+ = 0")))
        << s.calls[0];
    EXPECT_EQ(s.calls[1], "durable_probe: fsync dir /var/log = 0");
    EXPECT_EQ(Kept(root), (std::vector<std::string>{"B", "C"}));
}

// The directory cannot be synced after the rename: the shrink happened (the
// ring in place is the shrunk one), so it succeeds, and the log says what
// is not assured.
TEST(VemologShrinkDurable, ADirectoryThatCannotBeSyncedIsLoggedAndTheShrinkStands)
{
    const ApplianceRoot root;
    const std::string settings = sim::SettingsPath(root.path());
    WriteFile(settings, ReadFile(settings) + "fsync_fail./var/log=errno:5\n");
    const Shrunk s = ShrinkInside(root);
    EXPECT_EQ(s.output, "rc=0\n");
    ASSERT_EQ(s.calls.size(), 2u) << ::testing::PrintToString(s.calls);
    EXPECT_EQ(s.calls[1], "durable_probe: fsync dir /var/log = -1 errno=5");
    EXPECT_EQ(Kept(root), (std::vector<std::string>{"B", "C"}));
    EXPECT_THAT(root.messages(), ::testing::ContainsRegex("vemolog_shrink:[0-9]+ /var/log/vemoconn\\.log shrunk, but "
                                                          "its directory could not be synced\\. errno=5/Input/output error"));
}

}  // namespace
