// User renames carried into the group member lists and the share user
// lists, inside virtual appliances with the fixture accounts: renamed
// entries take the new name byte for byte, other entries stay, empty
// entries go, and a batch renaming nobody a list names leaves every file
// as it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "inside.h"
#include "slib/file.h"
#include "slib/group.h"
#include "slib/share.h"
#include "user_test_support.h"

using testsupport::ReadFile;
using testsupport::SmbConfValue;
using testsupport::WriteFile;
using usertest::ErrText;
using usertest::InodeOf;
using usertest::Result;

namespace {

// Rename hash owner: old upper-cased name -> new name.
struct Renames {
    PSLIBSZHASH p = nullptr;
    explicit Renames(const std::vector<std::pair<std::string, std::string>> &pairs)
        : p(SLIBSzHashAlloc(SLIB_SZ_MIN_BLOCK))
    {
        for (const auto &[from, to] : pairs) SLIBSzHashSetValue(&p, from.c_str(), to.c_str());
    }
    ~Renames() { SLIBSzHashFree(p); }
    Renames(const Renames &) = delete;
    Renames &operator=(const Renames &) = delete;
};

// Groups above the system range so that the walk takes them; "users" is
// walked too, "administrators" (a system group) never is.
const std::string kGroup =
    "root:x:0:\n"
    "users:x:100:\n"
    "administrators:x:101:admin,bob\n"
    "staff:x:70001:alice,bob,jos\xC3\xA9\n"
    "eng:x:70002:Bob,alice\n"
    "ops:x:70003:alice\n";

const std::string kSmbConf =
    "[global]\n"
    "\tworkgroup=WORKGROUP\n"
    "\tsecurity=user\n"
    "[docs]\n"
    "\tpath=/volume1/docs\n"
    "\tcomment=Documents\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "\tinvalid users=BOB\n"
    "\twrite list=alice,,bob,@staff\n"
    "\tread list=jos\xC3\xA9,@eng,bob\n"
    "[media]\n"
    "\tpath=/volume1/media\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "\tread list=alice,,jos\xC3\xA9\n";

// A root with the fixture accounts and the group and share files above.
class Root : public testsupport::ApplianceRoot {
public:
    Root() : testsupport::ApplianceRoot(testsupport::WithAccounts(sim::Accounts::kLocal))
    {
        WriteFile(host(SZF_GROUP), kGroup);
        WriteFile(host(SZF_GROUP_DESC), "");
        WriteFile(host(SZF_SMB_CONF), kSmbConf);
    }
};

// The account files as the batch left them after renaming bob: the caches
// of the group and share lists were built while bob existed, as they are
// when the follow-ups run.
void RenameBobInFiles(const Root &root, const std::string &newName)
{
    const std::string warm = testsupport::BuildGroupAndShareCaches(root);
    ASSERT_EQ(warm, "0 2");
    for (const char *file : {SZF_PASSWD, SZF_SHADOW, SZF_VEMOUSER_CONF, SZF_SMBPASSWD}) {
        std::string text = ReadFile(root.host(file));
        const size_t at = text.find("\nbob:");
        ASSERT_NE(at, std::string::npos) << file;
        text.replace(at + 1, 3, newName);
        WriteFile(root.host(file), text);
        ASSERT_TRUE(usertest::SetMtime(root.host(file), 1700000000));
    }
}

// fn(hash) under the writers' locks, as a batch runs the follow-ups.
template <class Fn>
std::string Locked(const std::vector<std::pair<std::string, std::string>> &pairs, Fn fn)
{
    if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        return "lock " + ErrText();
    }
    Renames renames(pairs);
    const std::string out = fn(renames.p);
    SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB);
    return out;
}

// The line of /etc/group for the group name.
std::string GroupLine(const std::string &group, const std::string &name)
{
    for (const std::string &line : testsupport::Lines(group)) {
        if (line.rfind(name + ":", 0) == 0) return line;
    }
    return "<none>";
}

// The list rewrite alone: a comma list in, the result and the rewritten
// list out (or "-" when the buffer was left alone).
TEST(UserModifyListConfig, RenamedEntriesTakeTheNewNameAndEmptyEntriesGo)
{
    const std::vector<std::pair<std::string, std::string>> renames = {{"BOB", "robert"}, {"CAROL", "Caroline"}};
    struct Case {
        const char *list;
        int cbOut;
        const char *want;
    };
    const Case cases[] = {
        {"bob", 64, "1 robert"},
        {"alice,bob,dave", 64, "1 alice,robert,dave"},
        {"BOB,Bob,bob", 64, "1 robert,robert,robert"},
        {",bob,,alice,", 64, "1 robert,alice"},
        {"bob,carol", 64, "1 robert,Caroline"},
        // Only whole entries match: prefixes, groups and padded names stay.
        {"bobby,@bob,bob2, bob", 64, "0 -"},
        // Nothing renamed: the list is unchanged, even its empty entries.
        {"alice,,dave", 64, "0 -"},
        {"", 64, "0 -"},
        // "robert" and its NUL need 7 bytes.
        {"bob", 7, "1 robert"},
        {"bob", 6, "-1 0x0100 -"},
    };
    for (const Case &c : cases) {
        Renames hash(renames);
        std::string out(80, '\x7f');
        const int rc = VEMOUserModifyListConfig(c.list, out.data(), c.cbOut, hash.p);
        std::string got = std::to_string(rc);
        if (rc < 0) got += " " + ErrText();
        got += " ";
        got += out[0] == '\x7f' ? std::string("-") : std::string(out.c_str());
        EXPECT_EQ(got, c.want) << "list [" << c.list << "] in " << c.cbOut << " bytes";
    }
    Renames hash(renames);
    char buf[8];
    EXPECT_EQ(Result(VEMOUserModifyListConfig(nullptr, buf, sizeof buf, hash.p)), "-1 0x0D00");
    EXPECT_EQ(Result(VEMOUserModifyListConfig("bob", nullptr, 8, hash.p)), "-1 0x0D00");
    EXPECT_EQ(Result(VEMOUserModifyListConfig("bob", buf, 0, hash.p)), "-1 0x0D00");
    EXPECT_EQ(Result(VEMOUserModifyListConfig("bob", buf, sizeof buf, nullptr)), "-1 0x0D00");
}

// bob -> robert and bob -> BOB (a change of letter case is a rename too):
// every member list naming bob in any spelling follows; system groups and
// other members stay.
TEST(UserModifyGroup, MemberListsFollowTheRename)
{
    for (const std::string newName : {"robert", "BOB"}) {
        Root root;
        RenameBobInFiles(root, newName);
        const std::string out = testinside::Run(root, [&] {
            return Locked({{"BOB", newName}}, [](const SLIBSZHASH *h) { return Result(VEMOUserModifyGroup(h)); });
        });
        EXPECT_EQ(out, "0") << newName;
        const std::string group = ReadFile(root.host(SZF_GROUP));
        EXPECT_EQ(GroupLine(group, "staff"), "staff:x:70001:alice," + newName + ",jos\xC3\xA9") << group;
        EXPECT_EQ(GroupLine(group, "eng"), "eng:x:70002:" + newName + ",alice") << group;
        EXPECT_EQ(GroupLine(group, "ops"), "ops:x:70003:alice") << group;
        EXPECT_EQ(GroupLine(group, "users"), "users:x:100:") << group;
        EXPECT_EQ(GroupLine(group, "administrators"), "administrators:x:101:admin,bob") << group;
        // The next reader sees the renamed members through the cache.
        const std::string member = testinside::Run(root, [] {
            PVEMOGROUP g = nullptr;
            const int rc = VEMOGroupGet("eng", &g);
            std::string text = Result(rc);
            for (char **m = rc == 0 ? g->ppszMember : nullptr; m != nullptr && *m != nullptr; ++m) text += " " + std::string(*m);
            std::free(g);
            return text;
        });
        EXPECT_EQ(member, "0 " + newName + " alice") << newName;
    }
}

// bob -> robert and bob -> BOB in the three lists of every share: groups
// and other users stay, shares naming nobody renamed keep their lists.
TEST(UserModifySmbConf, ShareListsFollowTheRename)
{
    for (const std::string newName : {"robert", "BOB"}) {
        Root root;
        RenameBobInFiles(root, newName);
        const std::string out = testinside::Run(root, [&] {
            return Locked({{"BOB", newName}}, [](const SLIBSZHASH *h) { return Result(VEMOUserModifySmbConf(h)); });
        });
        EXPECT_EQ(out, "0") << newName;
        const std::string conf = ReadFile(root.host(SZF_SMB_CONF));
        EXPECT_EQ(SmbConfValue(conf, "docs", "invalid users"), "nobody," + newName + ",nobody") << conf;
        EXPECT_EQ(SmbConfValue(conf, "docs", "write list"), "nobody,alice," + newName + ",@staff,nobody") << conf;
        EXPECT_EQ(SmbConfValue(conf, "docs", "read list"), "nobody,jos\xC3\xA9,@eng," + newName + ",nobody") << conf;
        EXPECT_EQ(SmbConfValue(conf, "docs", "path"), "/volume1/docs") << conf;
        EXPECT_EQ(SmbConfValue(conf, "media", "read list"), "nobody,alice,jos\xC3\xA9,nobody") << conf;
        EXPECT_EQ(SmbConfValue(conf, "media", "path"), "/volume1/media") << conf;
        EXPECT_EQ(conf.find("bob,"), std::string::npos) << conf;
    }
}

// A hash naming nobody any list names (and an empty hash) rewrites no
// file: the inodes stay.
TEST(UserRenameFollowUps, ARenameNoListNamesTouchesNoFile)
{
    for (const auto &pairs : std::vector<std::vector<std::pair<std::string, std::string>>>{{{"DAVE", "david"}}, {}}) {
        Root root;
        // The caches are built first, so that only the follow-ups could
        // write anything.
        const std::string warm = testsupport::BuildGroupAndShareCaches(root);
        EXPECT_EQ(warm, "0 2");
        const ino_t group = InodeOf(root.host(SZF_GROUP));
        const ino_t conf = InodeOf(root.host(SZF_SMB_CONF));
        const std::string out = testinside::Run(root, [&] {
            return Locked(pairs, [](const SLIBSZHASH *h) {
                return Result(VEMOUserModifyGroup(h)) + " " + Result(VEMOUserModifySmbConf(h));
            });
        });
        EXPECT_EQ(out, "0 0");
        EXPECT_EQ(InodeOf(root.host(SZF_GROUP)), group);
        EXPECT_EQ(InodeOf(root.host(SZF_SMB_CONF)), conf);
        EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), kGroup);
        EXPECT_EQ(ReadFile(root.host(SZF_SMB_CONF)), kSmbConf);
    }
    EXPECT_EQ(Result(VEMOUserModifyGroup(nullptr)), "-1 0x0D00");
    EXPECT_EQ(Result(VEMOUserModifySmbConf(nullptr)), "-1 0x0D00");
}

}  // namespace
