// Power cuts at every point of an update where something reaches storage,
// followed by the next boot's run of the same package (what the web
// interface does after a power failure), in the power-cut model of the
// virtual appliance (docs/appliance.md, "The power cut and the files"):
// only what a program made durable survives.
//
// Each layout's update runs once whole, recording its durability points
// (every fsync of a file or folder) and the bytes it writes to the flash.
// Then, for each durability point and for every 64 KiB of flash written, a
// fresh appliance is cut there and run again. The second run must end with
// success or one of the documented failure codes; either way every
// partition holds its complete old or complete new image and the flash
// directory is sound. After a success the flash and every entry of the root
// are what the uninterrupted update left; after a failure the root is as it
// was before the first run.
//
// By default a sample of the points of each layout is tried (the first, the
// last and evenly spaced ones between them); BRIMBOX_CAMPAIGN=full tries
// every point (docs/power-cut-campaign.md gives the figures).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "flash_update_support.h"
#include "old_firmware_support.h"
#include "power.h"
#include "power_cut_points.h"
#include "tree_state.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using namespace flashupdate;
using testsupport::ReadFile;
using testsupport::UpdaterOutcome;
using testsupport::WriteFile;

namespace {

struct CampaignLayout {
    const char *title;
    sim::Model model;
    int build;  // the box's build; the package is the next one
    bool oldConfig;
    std::vector<std::pair<std::string, uint64_t>> images;
    size_t sampledPoints;  // durability points tried by default
    size_t sampledCuts;    // flash cuts tried by default
};

// Result codes a second run may end with after a cut, each documented in
// docs/updater.md; nothing else is acceptable.
const std::vector<int> kDocumentedFailures = {};

std::vector<size_t> Sample(size_t count, size_t wanted)
{
    std::vector<size_t> out;
    if (count == 0) return out;
    const char *mode = std::getenv("BRIMBOX_CAMPAIGN");
    if ((mode != nullptr && std::string(mode) == "full") || count <= wanted) {
        for (size_t i = 1; i <= count; ++i) out.push_back(i);
        return out;
    }
    for (size_t k = 0; k < wanted; ++k) {
        const size_t i = 1 + k * (count - 1) / (wanted - 1);
        if (out.empty() || out.back() != i) out.push_back(i);
    }
    return out;
}

// Whether the flash directory describes partitions that lie in the flash
// and do not overlap. Empty when sound, else what is wrong.
std::string DirectoryFaults(const sim::Flash &flash)
{
    std::vector<sim::FisEntry> entries = flash.Directory();
    if (entries.empty()) return "no partition";
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.address < b.address; });
    std::string faults;
    const uint64_t end = static_cast<uint64_t>(flash.base()) + flash.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const sim::FisEntry &e = entries[i];
        if (e.address < flash.base() || e.address + static_cast<uint64_t>(e.length) > end || e.dataLength > e.length) {
            faults += e.name + " leaves the flash; ";
        }
        if (i + 1 < entries.size() && e.address + static_cast<uint64_t>(e.length) > entries[i + 1].address) {
            faults += e.name + " overlaps " + entries[i + 1].name + "; ";
        }
    }
    return faults;
}

// Partitions whose data is neither the old nor the new image.
std::string MixedPartitions(const sim::Flash &flash, const sim::Flash &before, const sim::Flash &after)
{
    std::string mixed;
    for (const sim::FisEntry &e : after.Directory()) {
        if (e.name == "FIS directory" || e.name == "FIS Directory") continue;
        const std::string now = flash.Entry(e.name) ? flash.Data(e.name) : std::string();
        const std::string old = before.Entry(e.name) ? before.Data(e.name) : std::string();
        if (now != old && now != after.Data(e.name)) mixed += e.name + " ";
    }
    return mixed;
}

// A booted box with its own network: the update lowers eth0 for jumbo
// frames on a box that has them.
sim::RunOptions Boot()
{
    sim::RunOptions run = Booted();
    run.privateNetwork = true;
    return run;
}

struct Tally {
    size_t tried = 0, recovered = 0, failedDocumented = 0, unbootable = 0, unexpected = 0;
};

class PowerCutCampaign : public ::testing::TestWithParam<CampaignLayout> {
protected:
    std::unique_ptr<testsupport::UpdaterAppliance> Box() const
    {
        const CampaignLayout &c = GetParam();
        sim::CreateOptions o = WithFlash(c.model);
        o.buildNumber = c.build;
        if (c.oldConfig) {
            o.accounts = sim::Accounts::kLocal;
            o.oldConfig = true;
        }
        auto box = std::make_unique<testsupport::UpdaterAppliance>(o);
        sim::PackageOptions p = box->MatchingPackage();
        p.images = c.images;
        box->Package(p);
        return box;
    }
};

TEST_P(PowerCutCampaign, EveryCutEndsBootableAndTheNextRunFinishesIt)
{
    const CampaignLayout &c = GetParam();
    ::umask(022);
    const time_t since = std::time(nullptr);

    // The update without a cut: its points, its flash bytes, what it leaves.
    auto reference = Box();
    const sim::Flash factory(reference->root());
    const testsupport::TreeState found = Capture(reference->root(), since);
    testsupport::AddSetting(reference->root(), "power.record=yes");
    ASSERT_EQ(reference->Run({}, Boot()).status, 0);
    const size_t points = sim::DurabilityPoints(reference->root()).size();
    const sim::Flash finished(reference->root());
    const uint64_t flashBytes = finished.BytesWritten();
    const testsupport::TreeState done = Capture(reference->root(), since);
    ASSERT_GT(points, 0u);

    std::vector<std::string> cuts;
    for (size_t n : Sample(points, c.sampledPoints)) cuts.push_back("power.cut_at_point=" + std::to_string(n));
    for (size_t n : Sample(static_cast<size_t>((flashBytes - 1) / 0x10000), c.sampledCuts)) {
        cuts.push_back("flash.power_cut_after=" + std::to_string(n * 0x10000));
    }

    Tally tally;
    for (const std::string &cut : cuts) {
        SCOPED_TRACE(cut);
        auto box = Box();
        testsupport::AddSetting(box->root(), cut);
        const UpdaterOutcome first = box->Run({}, Boot());
        ++tally.tried;
        EXPECT_EQ(first.status, 137) << "the cut was not reached";

        testsupport::AddSetting(box->root(), cut.substr(0, cut.find('=') + 1));
        const UpdaterOutcome again = box->Run({}, Boot());
        const sim::Flash flash(box->root());
        const std::string directory = DirectoryFaults(flash);
        const std::string mixed = MixedPartitions(flash, factory, finished);
        if (!directory.empty() || !mixed.empty()) ++tally.unbootable;
        EXPECT_EQ(directory, "");
        EXPECT_EQ(mixed, "") << "status " << again.status;
        const testsupport::TreeState now = Capture(box->root(), since);
        if (again.status == 0) {
            ++tally.recovered;
            EXPECT_TRUE(SameBytes(WholeFlash(*box), WholeFlash(*reference)));
            EXPECT_EQ(testsupport::DescribeChanges(done, now), "");
        } else if (std::find(kDocumentedFailures.begin(), kDocumentedFailures.end(), again.status) !=
                   kDocumentedFailures.end()) {
            ++tally.failedDocumented;
            EXPECT_EQ(testsupport::DescribeChanges(found, now), "+ f 0644 0:0 /tmp/update.progress\n");
        } else {
            ++tally.unexpected;
            std::string log;
            for (const std::string &line : again.log) log += line + "\n";
            ADD_FAILURE() << "the second run ended with " << again.status << "\n" << log;
        }
    }
    // The campaign's figures, for docs/power-cut-campaign.md.
    std::printf("campaign %s: %zu durability points, %llu flash bytes (%zu cuts of 64 KiB); tried %zu, recovered %zu, "
                "failed with a documented code %zu, unbootable %zu, unexpected %zu\n",
                c.title, points, static_cast<unsigned long long>(flashBytes),
                static_cast<size_t>((flashBytes - 1) / 0x10000), tally.tried, tally.recovered, tally.failedDocumented,
                tally.unbootable, tally.unexpected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PowerCutCampaign,
    ::testing::Values(
        // Two images, the second partition moved by the first's growth.
        CampaignLayout{"Standard", sim::Model::kStandard, 1200, false, {{"zImage", 0x200001}, {"rd.bin", 0x200000}}, 8, 4},
        CampaignLayout{"Junior", sim::Model::kJunior, 1200, false, {{"zImage", 0xC8000}, {"rd.bin", 0xA0000}}, 6, 3},
        CampaignLayout{"WholeFlash", sim::Model::kMSys, 1200, false, {{"zImage", 0x100000}}, 6, 3},
        // Every pre-flash step, the saved configuration, the configuration
        // update and the database step of an old build.
        CampaignLayout{"Migration424", sim::Model::kStandard, 424, true, {{"zImage", 0x60000}}, 12, 2}),
    [](const ::testing::TestParamInfo<CampaignLayout> &p) { return std::string(p.param.title); });

}  // namespace
