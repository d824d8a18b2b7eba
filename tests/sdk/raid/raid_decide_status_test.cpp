// The verdict on an array from its level, its member slots and the states
// of the members found in sysfs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "raid_test_support.h"
#include "slib/raid.h"

namespace {

// Short names for the member states; kRebuilding is a spare already placed in a slot.
constexpr int kSync = RAID_DISK_IN_SYNC;
constexpr int kFaulty = RAID_DISK_FAULTY;
constexpr int kError = RAID_DISK_ERROR;
constexpr int kSpare = RAID_DISK_SPARE;
constexpr int kRebuilding = RAID_DISK_SPARE_SLOTTED;

// `members` lists one state per member found; an empty vector means no member at all.
struct VerdictCase {
    const char *name;
    int mdLevel;
    int raidDisks;
    std::vector<int> members;
    int expected;
};

// Each level tolerates a set number of missing slots: one for raid5, two for raid6, and none for
// raid0, linear or raid4. Raid1 stays degraded while one member is in sync. A member in error
// crashes the array whatever else holds. Spares and faulty members count as missing, so raid5 with
// {kSync, kSync, kSync, kSpare} is degraded. More in-sync members than slots still gives normal.
const VerdictCase kVerdicts[] = {
    {"raid5 all four in sync", 5, 4, {kSync, kSync, kSync, kSync}, RAID_STATUS_NORMAL},
    {"raid5 three of four in sync", 5, 4, {kSync, kSync, kSync}, RAID_STATUS_DEGRADED},
    {"raid5 three of four and an idle spare", 5, 4, {kSync, kSync, kSync, kSpare}, RAID_STATUS_DEGRADED},
    {"raid5 two of four in sync", 5, 4, {kSync, kSync}, RAID_STATUS_CRASHED},
    {"raid1 one of two in sync", 1, 2, {kSync}, RAID_STATUS_DEGRADED},
    // A faulty member is neither active nor an error: only a missing one.
    {"raid1 in sync and faulty", 1, 2, {kSync, kFaulty}, RAID_STATUS_DEGRADED},
    {"raid1 spare rebuilding into its slot", 1, 2, {kSync, kRebuilding}, RAID_STATUS_DEGRADED},
    {"raid1 one of three still serves", 1, 3, {kSync, kFaulty, kFaulty}, RAID_STATUS_DEGRADED},
    {"raid1 none in sync", 1, 2, {kFaulty, kFaulty}, RAID_STATUS_CRASHED},
    {"raid1 a member in error crashes it", 1, 2, {kSync, kSync, kError}, RAID_STATUS_CRASHED},
    {"raid6 two of four in sync", 6, 4, {kSync, kSync, kFaulty}, RAID_STATUS_DEGRADED},
    {"raid6 one of four in sync", 6, 4, {kSync}, RAID_STATUS_CRASHED},
    {"raid0 both in sync", 0, 2, {kSync, kSync}, RAID_STATUS_NORMAL},
    {"raid0 one missing", 0, 2, {kSync}, RAID_STATUS_CRASHED},
    {"linear one missing", -1, 2, {kSync, kSpare}, RAID_STATUS_CRASHED},
    {"raid4 complete", 4, 3, {kSync, kSync, kSync}, RAID_STATUS_NORMAL},
    {"raid4 tolerates nothing here", 4, 3, {kSync, kSync}, RAID_STATUS_CRASHED},
    {"more in sync than slots", 5, 3, {kSync, kSync, kSync, kSync}, RAID_STATUS_NORMAL},
    {"no members at all", 1, 2, {}, RAID_STATUS_CRASHED},
    {"no members and no slots", 0, 0, {}, RAID_STATUS_CRASHED},
};

TEST(RaidDecideStatus, VerdictFollowsLevelSlotsAndMemberStates)
{
    for (const VerdictCase &c : kVerdicts) {
        // The vector owns the members and is sized up front so their addresses stay fixed while
        // the list links them; the list is therefore never freed.
        std::vector<RAID_DISK> disks(c.members.size());
        RAID_DISK *head = nullptr;
        for (size_t i = 0; i < c.members.size(); ++i) {
            disks[i].state = c.members[i];
            raid_disk_list_push(&head, &disks[i]);
        }
        RAID_ARRAY_INFO info{};
        info.level = c.mdLevel;
        info.raid_disks = c.raidDisks;
        // -7 is outside every status, so a result left unwritten cannot pass as a verdict.
        int status = -7;
        EXPECT_EQ(raid_decide_status(&info, head, &status), 0) << c.name;
        EXPECT_EQ(status, c.expected) << c.name;
    }
}

TEST(RaidDecideStatus, MissingArgumentsAreRefused)
{
    RAID_ARRAY_INFO info{};
    int status = -7;
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(raid_decide_status(nullptr, nullptr, &status), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
    // A refused call leaves the status as it was.
    EXPECT_EQ(status, -7);
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(raid_decide_status(&info, nullptr, nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

// Each push goes in front, so the list reads in reverse order of pushing. A null member or a null
// list pointer is ignored.
TEST(RaidDiskList, PushPutsTheNewMemberAtTheHead)
{
    RAID_DISK a{}, b{}, c{};
    std::snprintf(a.szPath, sizeof a.szPath, "/dev/sda1");
    std::snprintf(b.szPath, sizeof b.szPath, "/dev/sdb1");
    std::snprintf(c.szPath, sizeof c.szPath, "/dev/sdc1");
    RAID_DISK *head = nullptr;
    raid_disk_list_push(&head, &a);
    raid_disk_list_push(&head, &b);
    raid_disk_list_push(&head, nullptr);  // nothing to push: the list stays
    raid_disk_list_push(nullptr, &c);     // no list: nothing happens
    raid_disk_list_push(&head, &c);
    EXPECT_EQ(raidtest::Describe(head), "/dev/sdc1:0 /dev/sdb1:0 /dev/sda1:0");
}

TEST(RaidDiskList, FreeReleasesEveryMemberAndAcceptsNull)
{
    raid_disk_list_free(nullptr);
    raid_info_free(nullptr);
    // The sanitizer build's leak check at exit sees any member left behind.
    RAID_DISK *head = nullptr;
    for (int i = 0; i < 3; ++i) {
        // raid_disk_list_free releases each member, so members must come from calloc rather than
        // the stack as above.
        auto *disk = static_cast<RAID_DISK *>(std::calloc(1, sizeof(RAID_DISK)));
        ASSERT_NE(disk, nullptr);
        raid_disk_list_push(&head, disk);
    }
    raid_disk_list_free(head);

    auto *info = static_cast<RAID_INFO *>(std::calloc(1, sizeof(RAID_INFO)));
    ASSERT_NE(info, nullptr);
    // raid_info_free releases the attached member list too; otherwise the leak check at exit
    // reports it.
    raid_disk_list_push(&info->disks, static_cast<RAID_DISK *>(std::calloc(1, sizeof(RAID_DISK))));
    raid_info_free(info);
}

}  // namespace
