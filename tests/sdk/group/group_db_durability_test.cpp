// A group change must be on the storage when it returns: both group files
// synced under their temporary names before they replace the old ones, and
// the folder synced after the renames. Proved from the virtual appliance's
// call log, where every fsync of a started program is logged in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "group_test_support.h"
#include "sandbox.h"

using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

struct Probed {
    int status;
    std::string output;
    std::vector<std::string> calls;
};

Probed Probe(const ApplianceRoot &root, const std::string &args)
{
    std::filesystem::copy_file(GROUP_PROBE, root.host("/bin/group_probe"),
                               std::filesystem::copy_options::overwrite_existing);
    WriteFile(root.host("/.vemosim/calls"), "");
    const int status = sim::RunProgram(root.path(), {"/bin/sh", "-c", "(" + args + ") > /tmp/.output 2>&1"});
    return {status, ReadFile(root.host("/tmp/.output")), testsupport::Lines(ReadFile(root.host("/.vemosim/calls")))};
}

// Where the first line matching pattern is at or after from; npos if none.
size_t Find(const std::vector<std::string> &calls, const std::string &pattern, size_t from)
{
    const std::regex re(pattern);
    for (size_t i = from; i < calls.size(); ++i) {
        if (std::regex_match(calls[i], re)) return i;
    }
    return std::string::npos;
}

std::string Text(const std::vector<std::string> &calls)
{
    std::string out;
    for (const std::string &c : calls) out += c + "\n";
    return out;
}

TEST(GroupDbDurability, BothFilesAreSyncedBeforeTheirRenamesAndTheFolderAfter)
{
    for (const char *args : {"group_probe create dev", "group_probe rename eng build"}) {
        SCOPED_TRACE(args);
        grouptest::GroupRoot root;
        const Probed p = Probe(root, args);
        ASSERT_EQ(p.status, 0);
        ASSERT_EQ(p.output, "rc=0\n");
        const size_t group = Find(p.calls, "group_probe: fsync file /etc/group_tmp = 0", 0);
        const size_t desc = Find(p.calls, "group_probe: fsync file /etc/group_desc.tmp = 0", 0);
        ASSERT_NE(group, std::string::npos) << Text(p.calls);
        ASSERT_NE(desc, std::string::npos) << Text(p.calls);
        // One sync of the folder after each rename, both after the files'.
        const size_t firstDir = Find(p.calls, "group_probe: fsync dir /etc = 0", std::max(group, desc));
        ASSERT_NE(firstDir, std::string::npos) << Text(p.calls);
        EXPECT_NE(Find(p.calls, "group_probe: fsync dir /etc = 0", firstDir + 1), std::string::npos) << Text(p.calls);
        // The files' old versions are gone once the names are synced.
        EXPECT_EQ(Find(p.calls, ".*/etc/group_tmp.*|.*/etc/group_desc\\.tmp.*", firstDir), std::string::npos)
            << Text(p.calls);
    }
}

// A failed sync of the new group file stops the change before any rename:
// both files stay as they were.
TEST(GroupDbDurability, AFailedSyncLeavesBothFilesAsTheyWere)
{
    grouptest::GroupRoot root;
    const std::string group = ReadFile(root.host(SZF_GROUP));
    const std::string desc = ReadFile(root.host(SZF_GROUP_DESC));
    const std::string config = root.host("/.vemosim/config");
    WriteFile(config, ReadFile(config) + "fsync_fail./etc/group_desc.tmp=errno:5\n");
    const Probed p = Probe(root, "group_probe create dev");
    EXPECT_EQ(p.output, "rc=-1 err=0x0B00\n") << Text(p.calls);
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP)), group);
    EXPECT_EQ(ReadFile(root.host(SZF_GROUP_DESC)), desc);
}

}  // namespace
