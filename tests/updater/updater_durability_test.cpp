// The partition backup is a box's only way back, so it must be on the
// storage, with its names, before the flash is changed at all: a power cut
// right after the first erase must find every copy, the directory it was
// taken from, and the backup folder itself. Proved from the virtual
// appliance's call log, where every fsync of the updater is logged in the
// order it was made, ahead of the MTD requests that change the flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flash.h"
#include "flash_update_support.h"
#include "updater_run.h"

using namespace flashupdate;
using testsupport::UpdaterAppliance;
using testsupport::UpdaterOutcome;

namespace {

constexpr const char kWork[] = "/volume1/upd@te";

using testsupport::Lines;

// The call log of one run, read as the order of its syncs and of the first
// request that changes the flash.
class CallOrder {
public:
    explicit CallOrder(const std::string &calls) : lines_(Lines(calls))
    {
        // An erase, a reformat or a new partition table of the whole-flash
        // layout, a directory entry rewritten: each loses what it replaces.
        static const std::regex change(
            "[^:]+: ioctl /dev/mtd[0-9]+ (MEMERASE|MEMMSYSFORMAT|MEMMSYSPARTITION|MEMSETFISENTRY) .*");
        for (size_t i = 0; i < lines_.size() && !firstChange_; ++i) {
            if (std::regex_match(lines_[i], change)) firstChange_ = i;
        }
    }

    std::optional<size_t> firstChange() const { return firstChange_; }

    // Every successful sync by the updater of a file (or directory) whose
    // path matches, before the first change, in order.
    std::vector<size_t> Syncs(const char *kind, const std::string &pathPattern) const
    {
        const std::regex line(std::string("updater: fsync ") + kind + " " + pathPattern + " = 0");
        std::vector<size_t> found;
        const size_t end = firstChange_.value_or(lines_.size());
        for (size_t i = 0; i < end; ++i) {
            if (std::regex_match(lines_[i], line)) found.push_back(i);
        }
        return found;
    }

    std::string Dump() const
    {
        std::string text;
        for (size_t i = 0; i < lines_.size(); ++i) text += std::to_string(i) + ": " + lines_[i] + "\n";
        return text;
    }

private:
    std::vector<std::string> lines_;
    std::optional<size_t> firstChange_;
};

std::string Quoted(const std::string &literal)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(literal, special, R"(\$&)");
}

// The first element after `after` (none: any), or nothing.
std::optional<size_t> FirstAfter(const std::vector<size_t> &at, std::optional<size_t> after)
{
    for (const size_t i : at) {
        if (!after || i > *after) return i;
    }
    return std::nullopt;
}

struct DurabilityCase {
    const char *title;
    sim::Model model;
    std::vector<std::pair<std::string, uint64_t>> images;
    sim::FlashFaults faults;
    int status;
};

TEST(UpdaterBackupDurability, EverythingOfTheBackupIsSyncedBeforeTheFlashChanges)
{
    sim::FlashFaults verifyFails;
    verifyFails.flipBit = {{"zImage", {0x100, "0,1,2"}}};  // the rollback's write is clean
    const DurabilityCase cases[] = {
        {"standard, an image that fits", sim::Model::kStandard, {{"zImage", 0x60000}}, {}, 0},
        {"junior", sim::Model::kJunior, {{"zImage", 0x60000}}, {}, 0},
        {"standard, a growing image moves its neighbours", sim::Model::kStandard, {{"zImage", 0x200001}}, {}, 0},
        {"a write that never verifies, rolled back", sim::Model::kStandard, {{"zImage", 0x60000}}, verifyFails, 20},
        {"whole-flash layout, repartitioned", sim::Model::kMSys, {{"zImage", 128 * 16384 + 1}}, {}, 0},
    };
    const std::string backup = std::string(kWork) + "/b@ckup";
    for (const DurabilityCase &c : cases) {
        SCOPED_TRACE(c.title);
        UpdaterAppliance box(WithFlash(c.model));
        sim::PackageOptions p = box.MatchingPackage();
        p.images = c.images;
        box.Package(p);
        sim::AddFlashFaults(box.root(), c.faults);
        const std::vector<sim::FisEntry> entries = sim::Flash(box.root()).Directory();
        ASSERT_FALSE(entries.empty());

        const UpdaterOutcome out = box.Run({}, Booted());
        ASSERT_EQ(out.status, c.status);
        const CallOrder calls(out.calls);
        ASSERT_TRUE(calls.firstChange()) << "no request changed the flash:\n" << calls.Dump();
        SCOPED_TRACE("the calls of the run:\n" + calls.Dump());

        // Every copy's data, under the name the directory entry gives it.
        std::optional<size_t> firstCopy, lastCopy;
        for (const sim::FisEntry &e : entries) {
            const std::vector<size_t> synced = calls.Syncs("file", Quoted(backup + "/mtd_" + e.name));
            EXPECT_FALSE(synced.empty()) << "the copy of [" << e.name << "] was not synced before the flash changed";
            if (synced.empty()) continue;
            if (!firstCopy || synced.front() < *firstCopy) firstCopy = synced.front();
            if (!lastCopy || synced.front() > *lastCopy) lastCopy = synced.front();
        }
        ASSERT_TRUE(lastCopy);

        // The record of the directory the backup was taken from marks it
        // whole: it is written (under a temporary name, then renamed) only
        // once every copy and both folders are durable, and its own name
        // is made durable by a sync of the backup folder after it.
        const std::vector<size_t> record =
            calls.Syncs("file", Quoted(backup + "/.directory") + "(\\.[A-Za-z0-9]{6})?");
        ASSERT_FALSE(record.empty()) << "b@ckup/.directory was not synced before the flash changed";
        const size_t marked = record.front();

        // The copies' names: a sync of the backup folder after the last copy
        // was made, before the record that says the backup is whole.
        const std::optional<size_t> namesSynced = FirstAfter(calls.Syncs("dir", Quoted(backup)), lastCopy);
        EXPECT_TRUE(namesSynced && *namesSynced < marked)
            << "the backup folder was not synced between the last copy and the record of the directory";
        // The backup folder's own name, in the working directory: synced
        // once the folder had its copies, before the record.
        const std::optional<size_t> folderSynced = FirstAfter(calls.Syncs("dir", Quoted(kWork)), firstCopy);
        EXPECT_TRUE(folderSynced && *folderSynced < marked)
            << "the working directory was not synced after the backup folder was made and before the record";
        // The record's own name.
        EXPECT_TRUE(FirstAfter(calls.Syncs("dir", Quoted(backup)), marked))
            << "the backup folder was not synced after the record of the directory";
    }
}

}  // namespace
