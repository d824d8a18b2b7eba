// Members of an md array from the driver's sysfs directories: the first-line
// reader of their attributes, one member, and the whole list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "raid_internal.h"
#include "raid_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using raidtest::Describe;
using raidtest::Inside;
using raidtest::Log;
using raidtest::Member;
using raidtest::Outcome;
using testsupport::ApplianceRoot;

// Prefix of every line the sandbox captures from the library's log. Each expected line is this
// prefix plus the module text, with the line number shown as N by Log.
const std::string kTag = "user.debug sdk_raid_tests: ";

// A first line comes back without its line feed, and a file without one comes back whole. A line
// longer than the buffer is cut to size minus one characters. Each of these returns 0.
TEST(RaidFirstLineRead, ReadsTheFirstLineWithinTheBuffer)
{
    ApplianceRoot root;
    testsupport::WriteFile(root.host("/tmp/two"), "in_sync\nsecond\n");
    testsupport::WriteFile(root.host("/tmp/bare"), "spare");
    // Twenty characters before the line feed, more than the 8-byte buffer below can take.
    testsupport::WriteFile(root.host("/tmp/long"), "blocked,write_mostly\n");
    const std::string out = Inside(root, [] {
        std::string text;
        char buf[32];
        for (const char *file : {"/tmp/two", "/tmp/bare"}) {
            const int rc = slib::raid::FirstLineRead(file, buf, sizeof buf);
            text += std::to_string(rc) + "[" + buf + "] ";
        }
        // Eight bytes hold seven characters and the terminator, so "blocked,write_mostly" comes
        // back as "blocked" with rc 0.
        char small[8];
        const int rc = slib::raid::FirstLineRead("/tmp/long", small, sizeof small);
        text += std::to_string(rc) + "[" + small + "] ";
        // With room only for the terminator the call still succeeds, and the 'x' is replaced by an
        // empty string.
        char one[1] = {'x'};
        text += std::to_string(slib::raid::FirstLineRead("/tmp/long", one, 1)) + "[" + one + "]";
        return text;
    });
    EXPECT_EQ(out, "0[in_sync] 0[spare] 0[blocked] 0[]");
    EXPECT_THAT(Log(root), IsEmpty());
}

// The four argument checks each record 0x0D00 and log "parameter error": null path, null buffer,
// size 0 and negative size. A file that cannot be opened records 0x0900, and one that opens but
// yields no line records 0x0A00.
TEST(RaidFirstLineRead, FailuresAreRecordedAndLogged)
{
    ApplianceRoot root;
    testsupport::WriteFile(root.host("/tmp/empty"), "");
    const std::string out = Inside(root, [] {
        char buf[32] = "kept";
        std::string text;
        text += Outcome(slib::raid::FirstLineRead(nullptr, buf, sizeof buf)) + "\n";
        text += Outcome(slib::raid::FirstLineRead("/tmp/empty", nullptr, 32)) + "\n";
        text += Outcome(slib::raid::FirstLineRead("/tmp/empty", buf, 0)) + "\n";
        text += Outcome(slib::raid::FirstLineRead("/tmp/empty", buf, -1)) + "\n";
        text += Outcome(slib::raid::FirstLineRead("/tmp/absent", buf, sizeof buf)) + "\n";
        // An empty file opens, but fgets finds no line, so this fails at the read rather than at
        // the open.
        text += Outcome(slib::raid::FirstLineRead("/tmp/empty", buf, sizeof buf)) + "\n";
        text += Outcome(slib::raid::FirstLineRead("/tmp", buf, sizeof buf)) + "\n";
        return text;
    });
    EXPECT_EQ(out,
              "rc=-1 err=0x0D00\n"
              "rc=-1 err=0x0D00\n"
              "rc=-1 err=0x0D00\n"
              "rc=-1 err=0x0D00\n"
              "rc=-1 err=0x0900\n"
              "rc=-1 err=0x0A00\n"
              "rc=-1 err=0x0A00\n");  // a directory opens, but reading it fails
    // One log line per failure. fgets at end of file sets no errno, so for the empty file only the
    // text up to "errno=" is compared.
    EXPECT_THAT(Log(root),
                ElementsAre(kTag + "raid_first_line_read:N parameter error",
                            kTag + "raid_first_line_read:N parameter error",
                            kTag + "raid_first_line_read:N parameter error",
                            kTag + "raid_first_line_read:N parameter error",
                            kTag + "raid_first_line_read:N Failed to fopen /tmp/absent, errno=No such file or directory",
                            StartsWith(kTag + "raid_first_line_read:N Failed to fgets /tmp/empty, errno="),
                            kTag + "raid_first_line_read:N Failed to fgets /tmp, errno=Is a directory"));
}

// State text (and slot) of a member -> its state. The words are looked for
// in the order faulty, error, in_sync, spare, within the first 31 characters.
struct StateCase {
    // Member name after "dev-", also the device name expected under /dev.
    const char *name;
    // Whole content of the state attribute as Member writes it.
    std::string state;
    // Content of the slot attribute; when left empty, Member writes no slot file.
    std::optional<std::string> slot;
    // RAID_DISK_* value that Describe prints after the colon.
    int expected;
};

// Worked from the rule above: "in_sync,faulty" is faulty, since faulty is looked for first, and
// "spare,in_sync" is in sync, since in_sync comes before spare. Text with none of the four words
// counts as in sync. A spare is slotted only when its slot holds a number rather than "none".
const StateCase kStates[] = {
    {"sda", "in_sync\n", "0\n", RAID_DISK_IN_SYNC},
    {"sdb", "faulty\n", {}, RAID_DISK_FAULTY},
    {"sdc", "in_sync,faulty\n", {}, RAID_DISK_FAULTY},
    {"sdd", "in_sync,error\n", {}, RAID_DISK_ERROR},
    {"sde", "faulty,error\n", {}, RAID_DISK_FAULTY},
    {"sdf", "spare,in_sync\n", {}, RAID_DISK_IN_SYNC},
    {"sdg", "spare\n", "none\n", RAID_DISK_SPARE},
    {"sdh", "spare\n", "2\n", RAID_DISK_SPARE_SLOTTED},
    {"sdi", "write_mostly\n", {}, RAID_DISK_IN_SYNC},
    {"sdj", "blocked", {}, RAID_DISK_IN_SYNC},
    // "faulty" lies beyond the 31 characters that are read.
    {"sdk", "blocked,write_mostly,want_replacement,faulty\n", {}, RAID_DISK_IN_SYNC},
    {"sdl1", "spare,blocked,write_mostly,want_replacement\n", "none\n", RAID_DISK_SPARE},
};

TEST(RaidDiskCreate, StateIsClassifiedAndPathTakenFromTheName)
{
    ApplianceRoot root;
    std::string expected;
    for (const StateCase &c : kStates) {
        // Every member goes into md0's directory, and the expected line is built alongside from
        // the same table.
        Member(root, 0, c.name, c.state, c.slot);
        expected += std::string(c.name) + " 0 /dev/" + c.name + ":" + std::to_string(c.expected) + "\n";
    }
    const std::string out = Inside(root, [] {
        std::string text;
        for (const StateCase &c : kStates) {
            // The same directory Member created above, seen from inside the root.
            const std::string dir = std::string("/sys/block/md0/md/dev-") + c.name;
            RAID_DISK *disk = nullptr;
            const int rc = raid_disk_create(dir.c_str(), &disk);
            text += std::string(c.name) + " " + std::to_string(rc) + " " + Describe(disk) + "\n";
            // raid_disk_list_free follows next, so a record from create must end its own list.
            if (disk != nullptr && disk->next != nullptr) text += "next is set\n";
            raid_disk_list_free(disk);
        }
        return text;
    });
    EXPECT_EQ(out, expected);
    EXPECT_THAT(Log(root), IsEmpty());
}

// Only the last path component is read for the name, so "dev-sda1/" still gives /dev/sda1, in sync
// (printed as 0).
TEST(RaidDiskCreate, TrailingSlashOfTheDirectoryIsAccepted)
{
    ApplianceRoot root;
    Member(root, 0, "sda1", "in_sync\n");
    const std::string out = Inside(root, [] {
        RAID_DISK *disk = nullptr;
        const int rc = raid_disk_create("/sys/block/md0/md/dev-sda1/", &disk);
        const std::string text = std::to_string(rc) + " " + Describe(disk);
        raid_disk_list_free(disk);
        return text;
    });
    EXPECT_EQ(out, "0 /dev/sda1:0");
}

// Directories that yield no member: the code recorded, the log lines, and
// the caller's pointer left alone.
struct FailureCase {
    // Member directory passed to raid_disk_create.
    const char *dir;
    std::string expected;  // outcome
    // Expected log lines without kTag; a line ending in "errno=" is matched as a prefix only.
    std::vector<std::string> log;
};

TEST(RaidDiskCreate, BrokenMembersFailWithTheirCause)
{
    ApplianceRoot root;
    // A member-like directory whose name lacks the "dev-" prefix.
    std::filesystem::create_directories(root.host("/sys/block/md0/md/rd0"));
    // Here "dev-" is part of a parent directory only.
    std::filesystem::create_directories(root.host("/sys/dev-x/md/rd0"));
    // An empty name makes the directory "dev-" itself.
    Member(root, 0, "", "in_sync\n");
    // No state file at all, so the open of state fails.
    Member(root, 0, "sda1", std::nullopt);
    // An empty state file opens but yields no line.
    Member(root, 0, "sdb1", "");
    // A spare without a slot file, so only the slot read can fail.
    Member(root, 0, "sdc1", "spare\n");
    // The state is valid, so only the 130-character name can fail this one.
    Member(root, 0, std::string(130, 'x'), "in_sync\n");
    const std::string longDir = "/sys/block/md0/md/dev-" + std::string(130, 'x');

    // longDir must outlive cases, since FailureCase keeps only its c_str pointer. Where no "dev-"
    // is found, two lines are logged: the strstr failure, then the path one. Where "dev-" is found
    // but the name is unusable, only the path line appears. The library prints codes as "0X"
    // without zero padding, hence 0X900 beside the outcome's 0x0900.
    const std::vector<FailureCase> cases = {
        {"/sys/block/md0/md/rd0",
         "rc=-1 err=0x9900",
         {"raid_disk_create:N Failed to strstr /sys/block/md0/md/rd0, errno=",
          "raid_disk_create:N Failed to get path from /sys/block/md0/md/rd0 ,errno=0X9900"}},
        // Only the directory's own name counts, not a folder above it.
        {"/sys/dev-x/md/rd0",
         "rc=-1 err=0x9900",
         {"raid_disk_create:N Failed to strstr /sys/dev-x/md/rd0, errno=",
          "raid_disk_create:N Failed to get path from /sys/dev-x/md/rd0 ,errno=0X9900"}},
        // "dev-" with nothing after it would give "/dev/" itself.
        {"/sys/block/md0/md/dev-",
         "rc=-1 err=0x9900",
         {"raid_disk_create:N Failed to get path from /sys/block/md0/md/dev- ,errno=0X9900"}},
        // A name the record cannot hold must not be cut to another device's.
        {longDir.c_str(),
         "rc=-1 err=0x9900",
         {"raid_disk_create:N Failed to get path from " + longDir + " ,errno=0X9900"}},
        {"/sys/block/md0/md/dev-sda1",
         "rc=-1 err=0x0900",
         {"raid_first_line_read:N Failed to fopen /sys/block/md0/md/dev-sda1/state, errno=No such file or directory",
          "raid_disk_create:N Failed to get status from /sys/block/md0/md/dev-sda1, errno=0X900"}},
        {"/sys/block/md0/md/dev-sdb1",
         "rc=-1 err=0x0A00",
         {"raid_first_line_read:N Failed to fgets /sys/block/md0/md/dev-sdb1/state, errno=",
          "raid_disk_create:N Failed to get status from /sys/block/md0/md/dev-sdb1, errno=0XA00"}},
        // A spare whose slot cannot be read.
        {"/sys/block/md0/md/dev-sdc1",
         "rc=-1 err=0x0900",
         {"raid_first_line_read:N Failed to fopen /sys/block/md0/md/dev-sdc1/slot, errno=No such file or directory",
          "raid_disk_create:N Failed to get slot from /sys/block/md0/md/dev-sdc1, errno=0X900"}},
    };
    for (const FailureCase &c : cases) {
        // All cases share one root, so the log is emptied first and holds only this case's lines.
        raidtest::ClearLog(root);
        const std::string out = Inside(root, [&] {
            // A zeroed record whose address stands in for the caller's pointer. Any write to the
            // pointer on failure shows up as " pointer changed".
            RAID_DISK sentinel{};
            RAID_DISK *disk = &sentinel;
            const int rc = raid_disk_create(c.dir, &disk);
            return Outcome(rc) + (disk == &sentinel ? "" : " pointer changed");
        });
        EXPECT_EQ(out, c.expected) << c.dir;
        const std::vector<std::string> log = Log(root);
        // ASSERT leaves the whole test on a count mismatch, since indexing c.log by the bound of
        // log could otherwise run past its end. The captured messages are printed to show what
        // came instead.
        ASSERT_EQ(log.size(), c.log.size()) << c.dir << "\n" << root.messages();
        for (size_t i = 0; i < log.size(); ++i) {
            // Lines ending in "errno=" carry an errno text that is not ours to fix.
            if (c.log[i].ends_with("errno=")) {
                EXPECT_THAT(log[i], StartsWith(kTag + c.log[i])) << c.dir;
            } else {
                EXPECT_EQ(log[i], kTag + c.log[i]) << c.dir;
            }
        }
    }
}

// Unlike FirstLineRead's argument checks, these refusals record 0x0D00 without writing to the log.
TEST(RaidDiskCreate, MissingArgumentsAreRefusedWithoutALogLine)
{
    ApplianceRoot root;
    const std::string out = Inside(root, [] {
        RAID_DISK *disk = nullptr;
        return Outcome(raid_disk_create(nullptr, &disk)) + " " +
               Outcome(raid_disk_create("/sys/block/md0/md/dev-sda1", nullptr));
    });
    EXPECT_EQ(out, "rc=-1 err=0x0D00 rc=-1 err=0x0D00");
    EXPECT_THAT(Log(root), IsEmpty());
}

// The whole list of one array: what is found in sysfs, head first.
std::string ListOf(const ApplianceRoot &root, const char *path)
{
    // A zeroed sentinel record stands in for the head. The result reads " untouched" when the call
    // never wrote it; otherwise the list is described and freed, and an empty list prints as "[]".
    return Inside(root, [path] {
        RAID_DISK sentinel{};
        RAID_DISK *head = &sentinel;
        const int rc = raid_disk_list_get(path, &head);
        std::string text = Outcome(rc);
        if (head == &sentinel) {
            text += " untouched";
        } else {
            text += " [" + Describe(head) + "]";
            raid_disk_list_free(head);
        }
        return text;
    });
}

// Members are created as b, d, a, c but listed as d, c, b, a, so the order follows the names, not
// creation. In the output, in_sync prints 0, faulty 1 and an unslotted spare 3. The rd0 directory,
// which fails raid_disk_create, is passed over here without a log line. md1's member appears only
// in md1's list.
TEST(RaidDiskListGet, MembersComeInReverseNameOrder)
{
    ApplianceRoot root;
    Member(root, 0, "sdb1", "in_sync\n");
    Member(root, 0, "sdd1", "spare\n", "none\n");
    Member(root, 0, "sda1", "in_sync\n");
    Member(root, 0, "sdc1", "faulty\n");
    Member(root, 1, "sde1", "in_sync\n");  // another array's member
    std::filesystem::create_directories(root.host("/sys/block/md0/md/rd0"));
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(ListOf(root, "/dev/md0"), "rc=0 err=0x0000 [/dev/sdd1:3 /dev/sdc1:1 /dev/sdb1:0 /dev/sda1:0]");
    EXPECT_EQ(ListOf(root, "/dev/md1"), "rc=0 err=0x0000 [/dev/sde1:0]");
    EXPECT_THAT(Log(root), IsEmpty());
}

// The head is written as null both when md0's sysfs directory is absent and when it holds no
// "dev-" entries, and neither case logs.
TEST(RaidDiskListGet, NoMemberDirectoriesGiveAnEmptyList)
{
    ApplianceRoot root;
    EXPECT_EQ(ListOf(root, "/dev/md0"), "rc=0 err=0x0000 []");  // no /sys/block/md0 at all
    std::filesystem::create_directories(root.host("/sys/block/md0/md/rd0"));
    EXPECT_EQ(ListOf(root, "/dev/md0"), "rc=0 err=0x0000 []");
    EXPECT_THAT(Log(root), IsEmpty());
}

// When a member cannot be created, the caller's head is left as it was and the records already
// built are freed. The three log lines trace the failure from the attribute read up through
// raid_disk_create to raid_disk_list_get.
TEST(RaidDiskListGet, ABrokenMemberFailsTheListAndFreesWhatWasBuilt)
{
    ApplianceRoot root;
    Member(root, 0, "sda1", "in_sync\n");
    Member(root, 0, "sdb1", "in_sync\n");
    Member(root, 0, "sdc1", std::nullopt);
    Member(root, 0, "sdd1", "in_sync\n");
    // The sanitizer build's leak check inside catches sda1 and sdb1 left behind.
    EXPECT_EQ(ListOf(root, "/dev/md0"), "rc=-1 err=0x0900 untouched");
    EXPECT_THAT(Log(root),
                ElementsAre(StartsWith(kTag + "raid_first_line_read:N Failed to fopen /sys/block/md0/md/dev-sdc1/state"),
                            kTag + "raid_disk_create:N Failed to get status from /sys/block/md0/md/dev-sdc1, errno=0X900",
                            kTag + "raid_disk_list_get:N Failed to create disk info from "
                                   "/sys/block/md0/md/dev-sdc1 ,errno=0X900"));
}

// "/dev/md" without a number and a non-md device are refused with 0xBE00 and a log line. A null
// path or a null out pointer records 0x0D00 and logs nothing.
TEST(RaidDiskListGet, PathMustNameAnArray)
{
    ApplianceRoot root;
    Member(root, 0, "sda1", "in_sync\n");
    EXPECT_EQ(ListOf(root, "/dev/md"), "rc=-1 err=0xBE00 untouched");
    EXPECT_EQ(ListOf(root, "/dev/sda"), "rc=-1 err=0xBE00 untouched");
    EXPECT_EQ(ListOf(root, nullptr), "rc=-1 err=0x0D00 untouched");
    EXPECT_THAT(Log(root), ElementsAre(StartsWith(kTag + "raid_disk_list_get:N invalide path /dev/md, errno="),
                                       StartsWith(kTag + "raid_disk_list_get:N invalide path /dev/sda, errno=")));
    // Emptied so the null-pointer call below is seen to log nothing by itself.
    raidtest::ClearLog(root);
    const std::string out = Inside(root, [] { return Outcome(raid_disk_list_get("/dev/md0", nullptr)); });
    EXPECT_EQ(out, "rc=-1 err=0x0D00");
    EXPECT_THAT(Log(root), IsEmpty());
}

}  // namespace
