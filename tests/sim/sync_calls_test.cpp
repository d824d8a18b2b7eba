// The preloaded library logs every fsync and fdatasync a program makes, with
// the file or directory it reaches as the program sees it: the call log is
// how a test proves that something was made durable before the program went
// on. The programs are this machine's own (coreutils' sync, dd), started in
// the root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim_test_util.h"

using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

using testsupport::Lines;

struct SyncCase {
    const char *title;
    const char *script;  // run in the root after the files below exist
    int status;
    std::vector<std::string> calls;  // .vemosim/calls afterwards, whole
};

TEST(SyncCalls, EachSyncIsLoggedWithThePathInsideTheRootAndItsResult)
{
    const ApplianceRoot root;
    const SyncCase cases[] = {
        {"a file", "sync /tmp/a", 0, {"sync: fsync file /tmp/a = 0"}},
        {"a directory", "sync /volume1", 0, {"sync: fsync dir /volume1 = 0"}},
        {"the root itself", "sync /", 0, {"sync: fsync dir / = 0"}},
        {"data only", "sync -d /tmp/a /volume1", 0,
         {"sync: fdatasync file /tmp/a = 0", "sync: fdatasync dir /volume1 = 0"}},
        {"a relative name with a blank", "cd /volume1 && sync 'with space'", 0,
         {"sync: fsync file /volume1/with space = 0"}},
        {"a link, by its target", "sync /tmp/link", 0, {"sync: fsync file /volume1/target = 0"}},
        {"a newline in the name stays on one line", "sync \"$(printf '/tmp/new\\nline')\"", 0,
         {"sync: fsync file /tmp/new\\nline = 0"}},
        {"a failing sync, with its errno", "sync /tmp/fifo", 1, {"sync: fsync file /tmp/fifo = -1 errno=22"}},
        {"another program, in the order of its calls", "dd if=/dev/zero of=/tmp/d bs=512 count=1 conv=fsync 2>/dev/null && sync /tmp",
         0, {"dd: fsync file /tmp/d = 0", "sync: fsync dir /tmp = 0"}},
    };
    ASSERT_EQ(simtest::Inside(root, "echo a > /tmp/a && echo t > /volume1/target && ln -s /volume1/target /tmp/link && "
                                    "echo s > '/volume1/with space' && printf n > \"$(printf '/tmp/new\\nline')\" && "
                                    "mkfifo /tmp/fifo")
                  .status,
              0);
    for (const SyncCase &c : cases) {
        SCOPED_TRACE(c.title);
        WriteFile(root.host("/.vemosim/calls"), "");
        const simtest::Result r = simtest::Inside(root, c.script);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(Lines(ReadFile(root.host("/.vemosim/calls"))), c.calls);
    }
}

// A root's settings make the sync of one path fail: the program gets the
// error, the kernel is not asked, and the call log shows the failure.
TEST(SyncCalls, SettingsMakeTheSyncOfOnePathFail)
{
    const ApplianceRoot root;
    simtest::AddSettings(root, "fsync_fail./volume1=errno:5\n");
    WriteFile(root.host("/.vemosim/calls"), "");
    const simtest::Result r = simtest::Inside(root, "echo a > /volume1/a && sync /volume1/a /volume1 /tmp");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, ::testing::HasSubstr("Input/output error"));
    EXPECT_EQ(Lines(ReadFile(root.host("/.vemosim/calls"))),
              (std::vector<std::string>{"sync: fsync file /volume1/a = 0", "sync: fsync dir /volume1 = -1 errno=5",
                                        "sync: fsync dir /tmp = 0"}));
}

// A pattern reaches files whose names are not known beforehand, such as the
// temporary files of a rewrite; "*" stays within one folder.
TEST(SyncCalls, SettingsPatternMakesTheSyncOfMatchingPathsFail)
{
    const ApplianceRoot root;
    simtest::AddSettings(root, "fsync_fail./volume1/a.\?\?\?\?\?\?=errno:28\n");
    WriteFile(root.host("/.vemosim/calls"), "");
    const simtest::Result r =
        simtest::Inside(root, "mkdir /volume1/a.x && touch /volume1/a.Xy12Ab /volume1/a.saved /volume1/a.x/a.Xy12Ab &&"
                              " sync /volume1/a.saved /volume1/a.x/a.Xy12Ab; sync /volume1/a.Xy12Ab");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(ReadFile(root.host("/.vemosim/calls"))),
              (std::vector<std::string>{"sync: fsync file /volume1/a.saved = 0",
                                        "sync: fsync file /volume1/a.x/a.Xy12Ab = 0",
                                        "sync: fsync file /volume1/a.Xy12Ab = -1 errno=28"}));
}

}  // namespace
