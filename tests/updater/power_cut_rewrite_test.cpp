// The updater's rewrites of a settings file against a power cut that keeps
// only what was made durable (docs/appliance.md, "The power cut and the
// files"): once the rewrite's folder is synced, the file must be whole,
// with its own mode and owner. Owner and mode set after the temporary
// file's fsync need not reach the storage with the rename: ext4 in its
// ordered mode commits them with the folder's fsync, the guarantee every
// file system gives does not, and a cut there left "/etc/vemoinfo.conf" with
// the temporary file's mode (0200, write-only for its owner).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "power.h"
#include "updater_run.h"

namespace {

sim::CreateOptions OldBox()
{
    sim::CreateOptions o;
    o.buildNumber = 800;
    o.accounts = sim::Accounts::kLocal;
    o.oldConfig = true;
    o.flash.enabled = true;
    return o;
}

unsigned ModeOf(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

TEST(PowerCutRewrite, ASettingsFileMadeDurableKeepsItsMode)
{
    sim::RunOptions run;
    run.uptimeSeconds = 100;
    // The points of the update, from a run that records them: the first
    // rewrite of the settings file is durable at the fsync of "/etc" after
    // its temporary file's.
    size_t durable = 0;
    {
        testsupport::UpdaterAppliance box(OldBox());
        box.Package(box.MatchingPackage());
        testsupport::WriteFile(sim::SettingsPath(box.root()),
                               testsupport::ReadFile(sim::SettingsPath(box.root())) + "power.record=yes\n");
        ASSERT_EQ(box.Run({}, run).status, 0);
        const std::vector<std::string> points = sim::DurabilityPoints(box.root());
        for (size_t i = 0; i + 1 < points.size() && durable == 0; ++i) {
            if (points[i].find("updater: fsync file /etc/vemoinfo.conf.") != std::string::npos &&
                points[i + 1].find("updater: fsync dir /etc") != std::string::npos) {
                durable = i + 2;  // points count from 1
            }
        }
        ASSERT_NE(durable, 0u);
    }
    testsupport::UpdaterAppliance box(OldBox());
    box.Package(box.MatchingPackage());
    const unsigned before = ModeOf(box.host("/etc/vemoinfo.conf"));
    testsupport::WriteFile(sim::SettingsPath(box.root()), testsupport::ReadFile(sim::SettingsPath(box.root())) +
                                                              "power.cut_at_point=" + std::to_string(durable + 1) + "\n");
    ASSERT_EQ(box.Run({}, run).status, 137);
    EXPECT_EQ(ModeOf(box.host("/etc/vemoinfo.conf")), before);
}

}  // namespace
