// The writes of sets and accounts survive a power cut: seen through the
// fsyncs a started program makes (the preloaded library logs them in
// /.vemosim/calls), and through a failing fsync.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "appliance_root.h"
#include "backup_test_support.h"
#include "root_layout.h"
#include "sandbox.h"
#include "temp_dir.h"

namespace {

using testsupport::ReadFile;

// Runs the probe's commands inside root (with a network of its own: the
// account changes restart the rsync daemon). Its output, or why it failed.
std::string Probe(const testsupport::ApplianceRoot &root, const std::vector<std::string> &commands)
{
    std::filesystem::copy_file(BACKUP_PROBE, root.host("/bin/backup_probe"),
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv = {"/bin/backup_probe", "/tmp/backup_probe.out"};
    argv.insert(argv.end(), commands.begin(), commands.end());
    sim::RunOptions options;
    options.privateNetwork = true;
    const int rc = sim::RunProgram(root.path(), argv, options);
    if (rc != 0) return "probe exit status " + std::to_string(rc);
    return ReadFile(root.host("/tmp/backup_probe.out"));
}

// The probe's fsyncs, temporary names as "XXXXXX".
std::string Syncs(const testsupport::ApplianceRoot &root)
{
    std::string syncs;
    for (const std::string &line : testsupport::Lines(ReadFile(root.host("/.vemosim/calls")))) {
        if (line.rfind("backup_probe: fsync", 0) == 0) syncs += line.substr(14) + "\n";
    }
    return std::regex_replace(syncs, std::regex("\\.[A-Za-z0-9]{6} = "), ".XXXXXX = ");
}

TEST(BackupDurable, SetFiles)
{
    testsupport::ApplianceRoot root;
    EXPECT_EQ(Probe(root, {"netset", "-", "daily", "netset", "-", "weekly", "netset", "daily", "nightly"}),
              "0 0x0000\n0 0x0000\n0 0x0000\n");
    EXPECT_EQ(Syncs(root),
              // made: the empty file and its name
              "fsync file /etc/vemonetbkp.conf = 0\n"
              "fsync dir /etc = 0\n"
              // the first set, appended in place
              "fsync file /etc/vemonetbkp.conf = 0\n"
              "fsync file /etc/vemonetbkp.conf = 0\n"
              // the rename: a rewrite by rename
              "fsync file /etc/vemonetbkp.conf.XXXXXX = 0\n"
              "fsync dir /etc = 0\n");
}

// A set file that cannot be made durable is not left behind.
TEST(BackupDurable, FailedSyncOfANewSetFile)
{
    testsupport::ApplianceRoot root;
    testsupport::WriteFile(sim::SettingsPath(root.path()),
                           ReadFile(sim::SettingsPath(root.path())) + "fsync_fail./etc=errno:5\n");
    EXPECT_EQ(Probe(root, {"netset", "-", "daily"}), "-1 0x0B00\n");
    EXPECT_FALSE(std::filesystem::exists(root.host("/etc/vemonetbkp.conf")));
    EXPECT_THAT(root.messages(), testing::HasSubstr("Failed to sync file [/etc/vemonetbkp.conf], errno=[5/"));
}

TEST(BackupDurable, AccountFiles)
{
    testsupport::ApplianceRoot root;
    testsupport::WriteFile(root.host("/etc/rsyncd.conf"), backuptest::RsyncdConf("auth users = bob\n"));
    EXPECT_EQ(Probe(root, {"passwd", "1", "-", "alice", "s1", "passwd", "2", "Alice", "alice", "s2", "passwd", "3",
                           "alice", "-", "-"}),
              "0 0x0000\n0 0x0000\n0 0x0000\n");
    EXPECT_EQ(Syncs(root),
              // add: the "auth users" line rewritten, the "secrets file"
              // line appended, the secrets file made, its mode and owner
              "fsync file /etc/rsyncd.conf.XXXXXX = 0\n"
              "fsync dir /etc = 0\n"
              "fsync file /etc/rsyncd.conf = 0\n"
              "fsync file /etc/rsyncd.secrets.XXXXXX = 0\n"
              "fsync dir /etc = 0\n"
              "fsync file /etc/rsyncd.secrets = 0\n"
              // change: only the secrets line rewritten ("auth users" stays
              // as it is), mode and owner
              "fsync file /etc/rsyncd.secrets.XXXXXX = 0\n"
              "fsync dir /etc = 0\n"
              "fsync file /etc/rsyncd.secrets = 0\n"
              // remove: "auth users" and the secrets line rewritten
              "fsync file /etc/rsyncd.conf.XXXXXX = 0\n"
              "fsync dir /etc = 0\n"
              "fsync file /etc/rsyncd.secrets.XXXXXX = 0\n"
              "fsync dir /etc = 0\n"
              "fsync file /etc/rsyncd.secrets = 0\n");
}

}  // namespace
