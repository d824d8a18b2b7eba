// A group renamed is renamed in the share lists too, inside virtual
// appliances: "@eng" becomes "@dev" in every list of every share that names
// it, and the file-sharing configuration is written again; shares that do
// not name it, and groups whose names only begin alike, stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "group_test_support.h"
#include "inside.h"
#include "slib/share.h"

using grouptest::Get;
using grouptest::NewGroup;
using grouptest::Result;
using testsupport::ReadFile;
using testsupport::SmbConfValue;
using testsupport::WriteFile;

namespace {

// eng and engineering both exist: a rename of eng must not touch
// "@engineering".
const std::string kGroups = grouptest::kGroup + "engineering:x:70003:bob\n";

const std::string kSmbConf =
    "[global]\n"
    "\tworkgroup=WORKGROUP\n"
    "\tsecurity=user\n"
    "[docs]\n"
    "\tpath=/volume1/docs\n"
    "\tcomment=Documents\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "\tinvalid users=@eng\n"
    "\twrite list=alice,@eng\n"
    "\tread list=@engineering,@eng,bob\n"
    "[media]\n"
    "\tpath=/volume1/media\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "\tread list=alice,@engineering\n";

TEST(GroupRenameInShares, EveryListNamingTheGroupFollowsTheRename)
{
    grouptest::GroupRoot root(kGroups);
    WriteFile(root.host(SZF_SMB_CONF), kSmbConf);
    const std::string out = testinside::Run(root, [] {
        // The share cache as the appliance has it before the rename.
        grouptest::List shares;
        const int listed = VEMOShareEnum(&shares.p, VEMO_SHARE_KIND_NORMAL);
        return grouptest::Seq({std::to_string(listed), shares.joined(), NewGroup{"dev", -1, {"alice"}}.Set("eng"),
                               Get("dev")});
    });
    EXPECT_EQ(out, "2 docs,media 0 dev|70002|alice|1");
    const std::string conf = ReadFile(root.host(SZF_SMB_CONF));
    EXPECT_EQ(SmbConfValue(conf, "docs", "invalid users"), "nobody,@dev,nobody") << conf;
    EXPECT_EQ(SmbConfValue(conf, "docs", "write list"), "nobody,alice,@dev,nobody") << conf;
    EXPECT_EQ(SmbConfValue(conf, "docs", "read list"), "nobody,@engineering,@dev,bob,nobody") << conf;
    EXPECT_EQ(SmbConfValue(conf, "media", "read list"), "nobody,alice,@engineering,nobody") << conf;
    EXPECT_EQ(conf.find("@eng,"), std::string::npos) << conf;
}

// Only the stored spelling changes: the lists follow it too.
TEST(GroupRenameInShares, ALetterCaseChangeIsARenameOfTheLists)
{
    grouptest::GroupRoot root(kGroups);
    WriteFile(root.host(SZF_SMB_CONF), kSmbConf);
    const std::string out = testinside::Run(root, [] {
        grouptest::List shares;
        const int listed = VEMOShareEnum(&shares.p, VEMO_SHARE_KIND_NORMAL);
        return grouptest::Seq({std::to_string(listed), NewGroup{"ENG", -1, {}}.Set("eng")});
    });
    EXPECT_EQ(out, "2 0");
    const std::string conf = ReadFile(root.host(SZF_SMB_CONF));
    EXPECT_EQ(SmbConfValue(conf, "docs", "write list"), "nobody,alice,@ENG,nobody") << conf;
}

// No share names the group: the lists and the configuration stay.
TEST(GroupRenameInShares, AGroupNoShareNamesLeavesTheListsAlone)
{
    grouptest::GroupRoot root(kGroups);
    WriteFile(root.host(SZF_SMB_CONF), kSmbConf);
    const std::string out = testinside::Run(root, [] {
        grouptest::List shares;
        const int listed = VEMOShareEnum(&shares.p, VEMO_SHARE_KIND_NORMAL);
        return grouptest::Seq({std::to_string(listed), NewGroup{"crew", -1, {}}.Set("staff")});
    });
    EXPECT_EQ(out, "2 0");
    const std::string conf = ReadFile(root.host(SZF_SMB_CONF));
    EXPECT_EQ(SmbConfValue(conf, "docs", "write list"), "nobody,alice,@eng,nobody") << conf;
    EXPECT_EQ(SmbConfValue(conf, "docs", "read list"), "nobody,@engineering,@eng,bob,nobody") << conf;
}

}  // namespace
