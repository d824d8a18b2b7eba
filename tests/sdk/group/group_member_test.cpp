// Group members as the rest of the system asks for them, inside virtual
// appliances: the members of "users" and of a group, and "smmsp" kept in
// step with the backup-server accounts (a member added, renamed in any
// letter case, removed, and the group made when it is missing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_test_support.h"
#include "inside.h"

using grouptest::Get;
using grouptest::Result;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

namespace {

std::string Members(const char *group)
{
    grouptest::List list;
    // Appended to what the list holds.
    SLIBSzListPush(&list.p, "first");
    const int rc = VEMOGroupListMember(group, &list.p);
    return rc == 0 ? list.joined() : Result(rc);
}

TEST(GroupMembers, UsersListsEveryLocalUserAndAGroupItsExistingMembers)
{
    grouptest::GroupRoot root;
    EXPECT_EQ(testinside::Run(root,
                              [] {
                                  std::string out;
                                  for (const char *g : {"users", "USERS", "Staff", "eng", "root", "ghost"}) {
                                      out += Members(g) + "\n";
                                  }
                                  return out + Result(VEMOGroupListMember(nullptr, nullptr));
                              }),
              "first,admin,alice,bob,guest,jos\xC3\xA9\n"
              "first,admin,alice,bob,guest,jos\xC3\xA9\n"
              "first,bob\n"
              "first,alice,bob\n"
              "first\n"
              "-1 0x1800\n"
              "-1 0x0D00");
}

struct SmmspStep {
    const char *title;
    const char *oldName;
    const char *newName;
    int op;
    const char *result;
    const char *line;  // smmsp's line in /etc/group afterwards
};

TEST(GroupMembers, SmmspFollowsTheBackupAccounts)
{
    const std::vector<SmmspStep> steps = {
        {"add", nullptr, "admin", VEMO_SMMSP_ADD, "0", "smmsp:x:25:smmsp,admin"},
        {"add another, in its own spelling", nullptr, "ALICE", VEMO_SMMSP_ADD, "0", "smmsp:x:25:smmsp,admin,alice"},
        {"modify any letter case", "ADMIN", "root", VEMO_SMMSP_MODIFY, "0", "smmsp:x:25:smmsp,root,alice"},
        {"modify a name that is no member", "bob", "guest", VEMO_SMMSP_MODIFY, "0", "smmsp:x:25:smmsp,root,alice"},
        {"delete", "Alice", nullptr, VEMO_SMMSP_DELETE, "0", "smmsp:x:25:smmsp,root"},
        {"modify needs both names", "root", nullptr, VEMO_SMMSP_MODIFY, "-1 0x0D00", "smmsp:x:25:smmsp,root"},
        {"delete needs the old name", nullptr, "root", VEMO_SMMSP_DELETE, "-1 0x0D00", "smmsp:x:25:smmsp,root"},
        {"no such operation", "root", "root", 4, "-1 0x0D00", "smmsp:x:25:smmsp,root"},
    };
    grouptest::GroupRoot root;
    for (const SmmspStep &s : steps) {
        SCOPED_TRACE(s.title);
        EXPECT_EQ(testinside::Run(root, [&] { return Result(VEMOSmmspGroupSet(s.oldName, s.newName, s.op)); }),
                  s.result);
        const std::vector<std::string> lines = testsupport::Lines(ReadFile(root.host(SZF_GROUP)));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], s.line);
    }
    // Every other group stays as the dump writes it.
    std::string expected = grouptest::kGroupDumped;
    expected.replace(expected.find("smmsp:x:25:smmsp\n"), 17, "smmsp:x:25:smmsp,root\n");
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), expected);
}

// The first backup account of an appliance whose group file has no
// "smmsp": an update of the missing group could never make it.
TEST(GroupMembers, SmmspIsMadeWithItsIdWhenItIsMissing)
{
    grouptest::GroupRoot root("#$_@GID__INDEX@_$70001$\nroot:x:0:\nusers:x:100:\n", "");
    EXPECT_EQ(testinside::Run(root, [] {
                  return grouptest::Seq({Result(VEMOSmmspGroupSet(nullptr, "admin", VEMO_SMMSP_ADD)), Get("smmsp")});
              }),
              "0 smmsp|25|smmsp,admin|1");
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)),
              "#$_@GID__INDEX@_$70001$\nroot:x:0:\nsmmsp:x:25:smmsp,admin\nusers:x:100:\n");
}

}  // namespace
