// The group files as the group database writes them, inside virtual
// appliances: the exact bytes of "/etc/group" and "/etc/group_desc" after a
// build and dump, after creates, updates, renames and deletes; members cut
// down to existing users; group ids handed out at both ends of their range;
// the refusals, which leave both files as they were; a failed set that puts
// the group back; and the files' mode whatever the umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "group_test_support.h"
#include "inside.h"

using grouptest::Get;
using grouptest::NewGroup;
using grouptest::Result;
using grouptest::WithDb;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

std::string Dump()
{
    // Result turns the dump's return into "0" or "-1 <code>", the same form every set and lookup
    // here is compared in.
    return WithDb([](PVEMOGROUPDB db) { return Result(VEMOGroupDBDump(db)); });
}

TEST(GroupDbFiles, ABuildAndDumpWritesTheIndexLineFirstThenTheGroupsByIdWithValidMembers)
{
    grouptest::GroupRoot root;
    // Seq joins the results with spaces. "STAFF" finds staff, so lookups ignore letter case. A
    // found group prints as name|id|members|1.
    EXPECT_EQ(testinside::Run(root, [] { return grouptest::Seq({Dump(), Get("STAFF"), Get("eng")}); }),
              "0 staff|70001|bob|1 eng|70002|alice,bob|1");
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), grouptest::kGroupDumped);
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP_DESC)), grouptest::kGroupDescDumped);
}

// run executes inside the appliance. group and desc are the exact expected file contents after it.
// Steps share one root, so each starts from what the step before left.
struct Step {
    const char *title;
    std::string (*run)();
    const char *result;
    std::string group;
    std::string desc;
};

TEST(GroupDbFiles, CreatesUpdatesRenamesAndDeletesRewriteBothFilesExactly)
{
    // The groups with ids 0 to 101, which sort before every group the steps add. Each expected
    // file is therefore the index line, this head, then the rest in id order.
    const std::string head =
        "root:x:0:\n"
        "smmsp:x:25:smmsp\n"
        "users:x:100:\n"
        "administrators:x:101:admin\n";
    // In the first step "nobody" and "carol" are no users and are cut. "ALICE" folds to alice and
    // is kept once, so dev gets only alice and the index line moves to 70003.
    const std::vector<Step> steps = {
        {"a create takes the first free id after the one handed out last, members cut down",
         [] { return grouptest::Seq({NewGroup{"dev", -1, {"alice", "nobody", "carol", "ALICE"}}.Set(nullptr), Get("dev")}); },
         "0 dev|70003|alice|1",
         "#$_@GID__INDEX@_$70003$\n" + head +
             "staff:x:70001:bob\n"
             "eng:x:70002:alice,bob\n"
             "dev:x:70003:alice\n",
         grouptest::kGroupDescDumped},
        // Without keeping the id, id -1 would renumber staff to 70004.
        {"an update with id -1 keeps the group's id and its description",
         [] { return NewGroup{"staff", -1, {"ALICE", "bob"}}.Set("STAFF"); }, "0",
         "#$_@GID__INDEX@_$70003$\n" + head +
             "staff:x:70001:alice,bob\n"
             "eng:x:70002:alice,bob\n"
             "dev:x:70003:alice\n",
         grouptest::kGroupDescDumped},
        {"a rename keeps the id and carries the description to the new name",
         [] { return grouptest::Seq({NewGroup{"build", -1, {"bob"}}.Set("eng"), Get("eng"), Get("BUILD")}); },
         "0 -1 0x1800 build|70002|bob|1",
         "#$_@GID__INDEX@_$70003$\n" + head +
             "staff:x:70001:alice,bob\n"
             "build:x:70002:bob\n"
             "dev:x:70003:alice\n",
         "staff:Lab staff\n"
         "build:Engineering: build and test\n"},
        {"a create with its own id, and a name of 15 characters, leaves the index line",
         [] { return NewGroup{"night-shift.x15", 69000, {}}.Set(nullptr); }, "0",
         "#$_@GID__INDEX@_$70003$\n" + head +
             "night-shift.x15:x:69000:\n"
             "staff:x:70001:alice,bob\n"
             "build:x:70002:bob\n"
             "dev:x:70003:alice\n",
         "staff:Lab staff\n"
         "build:Engineering: build and test\n"},
        {"a delete takes the group and its description out",
         [] {
             // Delete and dump share one database handle, and "BUILD" finds build in any letter
             // case; both answer "0".
             return WithDb([](PVEMOGROUPDB db) {
                 return grouptest::Seq({Result(VEMOGroupDBDelete(db, "BUILD")), Result(VEMOGroupDBDump(db))});
             });
         },
         "0 0",
         "#$_@GID__INDEX@_$70003$\n" + head +
             "night-shift.x15:x:69000:\n"
             "staff:x:70001:alice,bob\n"
             "dev:x:70003:alice\n",
         "staff:Lab staff\n"},
    };
    // One root for every step, so the ids and descriptions build on each other.
    grouptest::GroupRoot root;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.title);
        EXPECT_EQ(testinside::Run(root, step.run), step.result);
        EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), step.group);
        EXPECT_EQ(ReadFile(root.host(SZF_GROUP_DESC)), step.desc);
        // After each step no temporary file may be left behind.
        EXPECT_FALSE(std::filesystem::exists(root.host(SZF_GROUP_TMP)));
        EXPECT_FALSE(std::filesystem::exists(root.host(SZF_GROUP_DESC_TMP)));
    }
}

// A null oldName makes the set a create; otherwise it updates or renames that group.
struct Refusal {
    const char *title;
    const char *oldName;
    NewGroup group;
    const char *result;
};

TEST(GroupDbFiles, RefusedSetsAndDeletesLeaveBothFilesAsTheyWere)
{
    // The titles give each code's cause: 0xB700 protected groups, 0x1600 a name of the wrong form,
    // 0x1700 a name already taken, 0x1800 a missing group, 0x0D00 bad input. A 15-character name
    // is accepted in the step test above.
    const std::vector<Refusal> refusals = {
        {"\"users\" may not be updated", "users", {"users", 100, {}}, "-1 0xB700"},
        {"in any letter case", "Users", {"USERS", -1, {"alice"}}, "-1 0xB700"},
        {"a system group may not be renamed", "administrators", {"admins", -1, {}}, "-1 0xB700"},
        {"16 characters", nullptr, {"abcdefghijklmnop", -1, {}}, "-1 0x1600"},
        {"a leading dash", nullptr, {"-dash", -1, {}}, "-1 0x1600"},
        {"a slash", nullptr, {"a/b", -1, {}}, "-1 0x1600"},
        {"a create onto an existing name", nullptr, {"Staff", -1, {}}, "-1 0x1700"},
        {"a rename onto an existing name", "eng", {"STAFF", -1, {}}, "-1 0x1700"},
        {"an update of a missing group", "ghost", {"ghost", -1, {}}, "-1 0x1800"},
        {"a rename of a missing group", "ghost", {"other", -1, {}}, "-1 0x1800"},
        {"an empty name", nullptr, {"", -1, {}}, "-1 0x0D00"},
        // A line break would write a line of its own into the group file.
        {"a line break in the name", nullptr, {"a\nb", -1, {}}, "-1 0x0D00"},
        {"a carriage return in a member", "staff", {"staff", -1, {"bob\r"}}, "-1 0x0D00"},
        {"a line break in a member of a new group", nullptr, {"ops", -1, {"alice\nops2:x:0:"}}, "-1 0x0D00"},
    };
    grouptest::GroupRoot root;
    // Dumped first, so the files compared at the end are already in written form and any rewrite
    // by a refusal would show.
    ASSERT_EQ(testinside::Run(root, Dump), "0");
    const std::string group = ReadFile(root.host(SZF_GROUP));
    const std::string desc = ReadFile(root.host(SZF_GROUP_DESC));
    // Every refusal runs in one appliance run, each adding one line.
    const std::string out = testinside::Run(root, [&] {
        std::string text;
        for (const Refusal &r : refusals) text += r.group.Set(r.oldName) + "\n";
        text += Result(VEMOGroupSet(nullptr, nullptr)) + "\n";
        // The three deletes share one line with no trailing break; the "\n" before the lookups
        // ends it.
        text += WithDb([](PVEMOGROUPDB db) {
            return grouptest::Seq({Result(VEMOGroupDBDelete(db, "ROOT")), Result(VEMOGroupDBDelete(db, "USERS")),
                                   Result(VEMOGroupDBDelete(db, "GHOST"))});
        });
        return text + "\n" + grouptest::Seq({Get("staff"), Get("eng")});
    });
    const std::vector<std::string> lines = testsupport::Lines(out);
    // One line per refusal, then the null record, the deletes and the lookups: three more.
    ASSERT_EQ(lines.size(), refusals.size() + 3) << out;
    for (size_t i = 0; i < refusals.size(); ++i) EXPECT_EQ(lines[i], refusals[i].result) << refusals[i].title;
    EXPECT_EQ(lines[refusals.size()], "-1 0x0D00") << "a null record";
    // root and users are refused as protected, while ghost is missing.
    EXPECT_EQ(lines[refusals.size() + 1], "-1 0xB700 -1 0xB700 -1 0x1800") << "deletes";
    EXPECT_EQ(lines[refusals.size() + 2], "staff|70001|bob|1 eng|70002|alice,bob|1");
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), group);
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP_DESC)), desc);
}

// A member list that cannot be checked ("@x": a group entry where only
// users belong) fails the set after the old records were deleted. The
// group stays, so that the next dump still writes it and its description.
TEST(GroupDbFiles, ASetThatFailsAfterDeletingTheOldRecordsPutsThemBack)
{
    grouptest::GroupRoot root;
    EXPECT_EQ(testinside::Run(root,
                              [] {
                                  // Both sets fail with 0x4000. eng is still found unchanged, and
                                  // renamed does not exist. The later create with its own id then
                                  // rewrites the files, showing eng and its description kept.
                                  return grouptest::Seq({NewGroup{"eng", -1, {"alice", "@x"}}.Set("eng"),
                                                         NewGroup{"renamed", -1, {"@x"}}.Set("ENG"), Get("eng"),
                                                         Get("renamed"), NewGroup{"later", 70100, {}}.Set(nullptr)});
                              }),
              "-1 0x4000 -1 0x4000 eng|70002|alice,bob|1 -1 0x1800 0");
    // later sorts last by its id 70100. The index line stays as dumped because the id was given,
    // not handed out.
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), grouptest::kGroupDumped + "later:x:70100:\n");
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP_DESC)), grouptest::kGroupDescDumped);
}

struct GidCase {
    const char *title;
    std::string group;
    std::string expected;  // result, the new group's line, the index line
};

TEST(GroupDbFiles, NewIdsComeFromTheUsersRangeWrappingAtItsEnd)
{
    // The cases show the range as 65536 to 95536. In the first case, last was 95536, so probing
    // wraps to 65536, which is taken, giving 65537. In the second, the highest id is 70005, giving
    // 70006. In the third, index 500 is outside the range and the highest id 1100 lies below it,
    // giving 65536. In the fifth, after 70000 come 70001 and 70002, which are taken, giving 70003.
    const std::vector<GidCase> cases = {
        {"the last id handed out is the range's last: probing starts at its first",
         "#$_@GID__INDEX@_$95536$\nusers:x:100:\nfirst:x:65536:\n", "0 next:x:65537: #$_@GID__INDEX@_$65537$"},
        {"no index line: after the highest id", "users:x:100:\na:x:70005:\nb:x:66000:\n",
         "0 next:x:70006: #$_@GID__INDEX@_$70006$"},
        {"an index line out of the range: the highest id, below the range, gives its first",
         "#$_@GID__INDEX@_$500$\nusers:x:100:\nstaff:x:1100:\n", "0 next:x:65536: #$_@GID__INDEX@_$65536$"},
        {"the highest id is the range's last", "users:x:100:\nlast:x:95536:\n", "0 next:x:65536: #$_@GID__INDEX@_$65536$"},
        {"taken ids are passed over", "#$_@GID__INDEX@_$70000$\nusers:x:100:\na:x:70001:\nb:x:70002:\n",
         "0 next:x:70003: #$_@GID__INDEX@_$70003$"},
    };
    for (const GidCase &c : cases) {
        SCOPED_TRACE(c.title);
        // The fixture takes the case's group text with an empty description file.
        grouptest::GroupRoot root(c.group, "");
        const std::string rc = testinside::Run(root, [] { return NewGroup{"next", -1, {}}.Set(nullptr); });
        std::string line;
        std::string index;
        for (const std::string &l : testsupport::Lines(ReadFile(root.host(SZF_GROUP)))) {
            // rfind at position 0 is a starts-with test; after the write only the index line
            // starts with '#'.
            if (l.rfind("next:", 0) == 0) line = l;
            if (l.rfind("#", 0) == 0) index = l;
        }
        EXPECT_EQ(rc + " " + line + " " + index, c.expected);
    }
}

TEST(GroupDbFiles, AFullRangeHasNoFreeIdUntilOneIsFreed)
{
    grouptest::GroupRoot root;
    EXPECT_EQ(testinside::Run(root,
                              [] {
                                  const std::string full = WithDb([](PVEMOGROUPDB db) {
                                      // Fills every id of the range in the gid file directly. A
                                      // failing set returns its key, so the output shows where
                                      // filling stopped.
                                      for (int gid = VEMO_GROUP_GID_FIRST; gid <= VEMO_GROUP_GID_LAST; ++gid) {
                                          char key[16];
                                          // "%06d" gives six digits for every id in the range; the
                                          // length 7 passed below counts the terminating NUL.
                                          std::snprintf(key, sizeof key, "%06d", gid);
                                          if (VEMOBDbSet(db->pGRPGID, key, 7, "FILLER", 7) != 0) return std::string(key);
                                      }
                                      // With every id taken, the free-id search and the create
                                      // that needs it both answer 0x1900.
                                      return Result(VEMOGroupGetFreeGid(db));
                                  });
                                  const std::string more = NewGroup{"more", -1, {}}.Set(nullptr);
                                  const std::string freed = WithDb([](PVEMOGROUPDB db) {
                                      // Freeing one key makes it the only free id, so the search
                                      // must return 80000.
                                      VEMOBDbDelete(db->pGRPGID, "080000", 7);
                                      return Result(VEMOGroupGetFreeGid(db));
                                  });
                                  return grouptest::Seq({full, more, freed});
                              }),
              "-1 0x1900 -1 0x1900 80000");
}

// The files are read by every program of the appliance: a writer's umask
// must not make them private.
TEST(GroupDbFiles, TheRewrittenFilesHaveMode0644UnderAnyUmask)
{
    grouptest::GroupRoot root;
    EXPECT_EQ(testinside::Run(root,
                              [] {
                                  ::umask(077);
                                  return grouptest::Seq({NewGroup{"dev", -1, {}}.Set(nullptr), grouptest::ModeOf(SZF_GROUP),
                                                         grouptest::ModeOf(SZF_GROUP_DESC)});
                              }),
              "0 0644 0644");
}

// A link planted at a temporary name must not send the group lines into
// the file it points to, nor become "/etc/group" by the rename.
TEST(GroupDbFiles, ALinkAtATemporaryNameIsNotFollowed)
{
    // Each temporary name is planted in a fresh root of its own.
    for (const char *planted : {SZF_GROUP_TMP, SZF_GROUP_DESC_TMP}) {
        SCOPED_TRACE(planted);
        grouptest::GroupRoot root;
        testsupport::WriteFile(root.host("/etc/victim"), "untouched\n");
        // The link's target is written as seen inside the appliance, where it is the file just
        // made through root.host.
        ASSERT_EQ(::symlink("/etc/victim", root.host(planted).c_str()), 0);
        // The set fails with 0x0900, and both group files still hold the fixture text, not even a
        // dumped form.
        EXPECT_EQ(testinside::Run(root, [] { return NewGroup{"dev", -1, {}}.Set(nullptr); }), "-1 0x0900");
        EXPECT_EQ(ReadFile(root.host("/etc/victim")), "untouched\n");
        EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), grouptest::kGroup);
        EXPECT_EQ(ReadFile(root.host(SZF_GROUP_DESC)), grouptest::kGroupDesc);
        // symlink_status does not follow links, so this fails if the planted link was renamed into
        // place.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(root.host(SZF_GROUP))));
    }
}

// A group line a hand edit left without members or with a bad id.
TEST(GroupDbFiles, TheBuildTakesShortLinesAndRefusesAnIdThatIsNoNumber)
{
    {
        // The comment line and lines with fewer than three fields are dropped. "users:x:100" is
        // kept with no members, zero sorts first by its id, and the index line takes 100, the
        // highest id present.
        grouptest::GroupRoot root("#comment\nusers:x:100\nnofields\nshort:x\nzero:x:0:\n", "");
        EXPECT_EQ(testinside::Run(root, [] { return grouptest::Seq({Dump(), Get("users"), Get("short")}); }),
                  "0 users|100||1 -1 0x1800");
        EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), "#$_@GID__INDEX@_$100$\nzero:x:0:\nusers:x:100:\n");
    }
    {
        grouptest::GroupRoot root("users:x:100:\nbad:x:abc:\n", "");
        // One id that is no number fails the whole build, so even the valid users lookup answers
        // 0x0900.
        EXPECT_EQ(testinside::Run(root, [] { return Get("users"); }), "-1 0x0900");
    }
}

TEST(GroupDbFiles, AWalkListsTheKindsAskedForAndSystemGroupsOnlyWhenAskedTo)
{
    // The domain-member accounts add the domain group that walks of the second and third kind
    // list.
    grouptest::GroupRoot root(grouptest::kGroup, grouptest::kGroupDesc, sim::Accounts::kDomainMember);
    const std::string out = testinside::Run(root, [] {
        std::string text;
        // Each pair is a kind and whether system groups are included. Kind 1 lists local groups,
        // and with the flag also administrators, root and smmsp. Kind 2 lists the domain group,
        // and kind 3 lists both.
        for (const std::pair<int, int> &ask : std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}, {3, 0}}) {
            text += WithDb([&ask](PVEMOGROUPDB db) {
                grouptest::Record rec;
                std::string names;
                // The same record is reused for each call. The loop ends at the first nonzero
                // return, whose code ErrText then gives: 0xB500 after the last group.
                while (VEMOGroupDBGetByCursor(db, &rec.p, ask.first, ask.second) == 0) {
                    names += rec.p->szName + std::string(",");
                }
                return names + " " + grouptest::ErrText();
            });
            text += "\n";
        }
        return text;
    });
    EXPECT_EQ(out,
              "eng,staff,users, 0xB500\n"
              "administrators,eng,root,smmsp,staff,users, 0xB500\n"
              "EXAMPLE\\domain users, 0xB500\n"
              "eng,EXAMPLE\\domain users,staff,users, 0xB500\n");
}

}  // namespace
