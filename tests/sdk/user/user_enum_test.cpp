// Listing accounts: which kinds a mask takes, which ids the filter leaves
// out (system ids, and guest when the device does not support guests), the
// order of the walk, and the node list with its release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/err.h"
#include "slib/szlist.h"
#include "slib/share.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using usertest::kJose;
using usertest::RootWith;

// VEMOUserEnum onto a list that already holds one name: "rc: name,name,...".
std::string Enum(int kind)
{
    usertest::List list;
    SLIBSzListPush(&list.p, "already there");
    const int rc = VEMOUserEnum(&list.p, kind);
    std::string out = usertest::Result(rc) + ":";
    const std::vector<std::string> items = list.items();
    for (size_t i = 1; i < items.size(); ++i) out += (i > 1 ? "," : "") + items[i];
    return out;
}

// VEMOLocalUserInfoEnum as "rc: uid/gid/name,..." and whether the release
// cleared the head.
std::string LocalInfo()
{
    PVEMOLOCALUSERINFO head = nullptr;
    const int rc = VEMOLocalUserInfoEnum(&head);
    std::string out = usertest::Result(rc) + ":";
    for (PVEMOLOCALUSERINFO n = head; n != nullptr; n = n->next) {
        out += (n == head ? "" : ",") + std::to_string(n->uid) + "/" + std::to_string(n->gid) + "/" + n->szName;
    }
    VEMOLocalUserInfoFree(&head);
    return out + (head == nullptr ? " freed" : " head left");
}

// Extra local accounts around the filter's edges; their upper-cased names
// sort differently from the file's order.
constexpr char kEdgeAccounts[] =
    "sys:x:1023:100::/:/bin/sh\n"
    "Zed:x:1029:101::/:/bin/sh\n"
    "toor:x:0:0::/:/bin/sh\n"
    "ghost:x:-1:100::/:/bin/sh\n"
    "aaron:x:3000:100::/:/bin/sh\n";

TEST(UserEnum, KindsAndTheIdFilter)
{
    for (sim::Accounts accounts : {sim::Accounts::kLocal, sim::Accounts::kDomainMember}) {
        const bool domain = accounts == sim::Accounts::kDomainMember;
        SCOPED_TRACE(domain ? "domain member" : "local");
        ApplianceRoot root = RootWith(accounts);
        WriteFile(root.host(SZF_PASSWD), ReadFile(root.host(SZF_PASSWD)) + kEdgeAccounts);
        const std::string local = "aaron,admin,alice,bob,ghost,guest," + kJose + ",Zed";
        const std::string localCount = "8:";
        const struct {
            int kind;
            std::string expected;
        } cases[] = {
            {VEMO_USER_KIND_LOCAL, localCount + local},
            {VEMO_USER_KIND_DOMAIN, domain ? "1:" + usertest::kDomainUser : "0:"},
            {VEMO_USER_KIND_LOCAL | VEMO_USER_KIND_DOMAIN,
             domain ? "9:aaron,admin,alice,bob," + usertest::kDomainUser + ",ghost,guest," + kJose + ",Zed"
                    : localCount + local},
            {0, "-1 0x0D00:"},
            {8, "-1 0x0D00:"},
            // No share names anyone here: see DomainUsersTheSharesName.
            {VEMO_USER_KIND_DOMAIN_USED, "0:"},
            {VEMO_USER_KIND_DOMAIN_USED | VEMO_USER_KIND_LOCAL, localCount + local},
        };
        const std::string out = testinside::Run(root, [&] {
            std::string text;
            for (const auto &c : cases) text += Enum(c.kind) + "\n";
            return text;
        });
        const std::vector<std::string> lines = testsupport::Lines(out);
        ASSERT_EQ(lines.size(), std::size(cases)) << out;
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << "kind " << cases[i].kind;
    }
}

TEST(UserEnum, TotalNumCountsTheKinds)
{
    for (sim::Accounts accounts : {sim::Accounts::kLocal, sim::Accounts::kDomainMember}) {
        const bool domain = accounts == sim::Accounts::kDomainMember;
        SCOPED_TRACE(domain ? "domain member" : "local");
        ApplianceRoot root = RootWith(accounts);
        const std::string out = testinside::Run(root, [] {
            std::string text;
            for (int kind : {1, 2, 3, 0, 8, 4}) {
                text += usertest::Result(VEMOUserTotalNum(kind)) + ";";
            }
            return text;
        });
        EXPECT_EQ(out, domain ? "5;1;6;-1 0x0D00;-1 0x0D00;0;" : "5;0;5;-1 0x0D00;-1 0x0D00;0;");
    }
}

// Kind 4 lists the domain users that the shares' write lists name, directly
// or through a group ("DOMAIN\domain users" standing for all of them), each
// once, before the accounts of the other kinds; read and invalid lists do not
// count.
TEST(UserEnum, DomainUsersTheSharesName)
{
    ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
    WriteFile(root.host(SZF_DOMAIN_USER), "EXAMPLE\\domain_user:\nEXAMPLE\\carol:\nEXAMPLE\\dave:\n");
    const std::string share = "\tpath=/volume1/x\n\tguest ok=no\n\twriteable=no\n";
    WriteFile(root.host(SZF_SMB_CONF),
              ReadFile(root.host(SZF_SMB_CONF)) + "[direct]\n" + share +
                  "\twrite list=EXAMPLE\\carol,alice,EXAMPLE\\carol\n"
                  "\tread list=EXAMPLE\\dave\n"
                  "[everyone]\n" + share + "\twrite list=@EXAMPLE\\domain users\n"
                  "[nobody]\n" + share + "\tinvalid users=EXAMPLE\\dave\n");
    const std::string out = testinside::Run(root, [] {
        std::string text;
        for (int kind : {VEMO_USER_KIND_DOMAIN_USED, VEMO_USER_KIND_DOMAIN_USED | VEMO_USER_KIND_LOCAL}) {
            text += Enum(kind) + "\n";
        }
        return text;
    });
    // The share walk goes by upper-cased share name: DIRECT, EVERYONE.
    EXPECT_EQ(out, "3:EXAMPLE\\carol,EXAMPLE\\dave,EXAMPLE\\domain_user\n"
                   "8:EXAMPLE\\carol,EXAMPLE\\dave,EXAMPLE\\domain_user,admin,alice,bob,guest," +
                       kJose + "\n");
}

TEST(LocalUserInfoEnum, LocalAccountsAsNodesInNameOrder)
{
    for (sim::Accounts accounts : {sim::Accounts::kLocal, sim::Accounts::kDomainMember}) {
        SCOPED_TRACE(static_cast<int>(accounts));
        ApplianceRoot root = RootWith(accounts);
        WriteFile(root.host(SZF_PASSWD), ReadFile(root.host(SZF_PASSWD)) + kEdgeAccounts);
        EXPECT_EQ(testinside::Run(root, [] { return LocalInfo(); }),
                  "8:3000/100/aaron,1024/100/admin,1026/100/alice,1027/100/bob,-1/100/ghost,1025/100/guest,1028/100/" +
                      kJose + ",1029/101/Zed freed");
    }
}

// Guest support is read once per process, so each setting gets a run of its own.
TEST(UserEnum, GuestIsLeftOutOnlyWhenGuestSupportIsNo)
{
    const struct {
        const char *line;  // null: no such key
        bool guestListed;
    } cases[] = {
        {"guestsupport=\"no\"", false}, {"guestsupport=no", false},   {"guestsupport=\"NO\"", true},
        {"guestsupport=\"yes\"", true}, {"guestsupport=\"\"", true}, {nullptr, true},
    };
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string defaults = ReadFile(root.host("/etc.defaults/vemoinfo.conf"));
    // The live settings say nothing: only the factory copy counts.
    WriteFile(root.host("/etc/vemoinfo.conf"), ReadFile(root.host("/etc/vemoinfo.conf")) + "guestsupport=\"yes\"\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line == nullptr ? "no key" : c.line);
        WriteFile(root.host("/etc.defaults/vemoinfo.conf"), defaults + (c.line == nullptr ? "" : std::string(c.line) + "\n"));
        const std::string out = testinside::Run(root, [] {
            return Enum(VEMO_USER_KIND_LOCAL) + "\n" + std::to_string(VEMOUserTotalNum(VEMO_USER_KIND_LOCAL)) + "\n" +
                   LocalInfo();
        });
        if (c.guestListed) {
            EXPECT_EQ(out, "5:admin,alice,bob,guest," + kJose + "\n5\n5:1024/100/admin,1026/100/alice,1027/100/bob,"
                           "1025/100/guest,1028/100/" + kJose + " freed");
        } else {
            EXPECT_EQ(out, "4:admin,alice,bob," + kJose + "\n4\n4:1024/100/admin,1026/100/alice,1027/100/bob,1028/100/" +
                               kJose + " freed");
        }
    }
}

}  // namespace
