// The whole query on paths and devices that are not (running) md arrays,
// and the md requests' own checks. A device that is not an md array
// answers the requests with ENOTTY, as any plain file does.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "raid_test_support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using raidtest::Inside;
using raidtest::Log;
using raidtest::Outcome;
using testsupport::ApplianceRoot;

const std::string kTag = "user.debug sdk_raid_tests: ";

// raid_info_get inside the root: outcome, and whether the caller's pointer
// was left alone.
std::string Query(const ApplianceRoot &root, const char *path)
{
    return Inside(root, [path] {
        RAID_INFO sentinel{};
        RAID_INFO *info = &sentinel;
        const int rc = raid_info_get(path, &info);
        std::string text = Outcome(rc);
        if (info != &sentinel) {
            text += " record returned";
            if (rc == 1) raid_info_free(info);
        }
        return text;
    });
}

TEST(RaidInfoGet, PathMustNameAnArrayBeforeAnythingIsOpened)
{
    ApplianceRoot root;
    testsupport::WriteFile(root.host("/dev/md0"), "");
    for (const char *path : {"/dev/md", "/dev/mdx", "md0", "/dev/sda"}) {
        raidtest::ClearLog(root);
        EXPECT_EQ(Query(root, path), "rc=-1 err=0xBE00") << path;
        EXPECT_THAT(Log(root), ElementsAre(StartsWith(kTag + "raid_info_get:N invalide path " + path + ", errno=")))
            << path;
    }
}

TEST(RaidInfoGet, MissingArgumentsAreRefusedWithoutALogLine)
{
    ApplianceRoot root;
    EXPECT_EQ(Query(root, nullptr), "rc=-1 err=0x0D00");
    EXPECT_EQ(Inside(root, [] { return Outcome(raid_info_get("/dev/md0", nullptr)); }), "rc=-1 err=0x0D00");
    EXPECT_THAT(Log(root), IsEmpty());
}

TEST(RaidInfoGet, AbsentDeviceFailsToOpen)
{
    ApplianceRoot root;
    EXPECT_EQ(Query(root, "/dev/md3"), "rc=-1 err=0x0900");
    EXPECT_THAT(Log(root),
                ElementsAre(kTag + "raid_info_get:N Failed to open /dev/md3, errno=No such file or directory"));
}

TEST(RaidInfoGet, DeviceThatIsNoArrayFailsTheRequest)
{
    ApplianceRoot root;
    testsupport::WriteFile(root.host("/dev/md0"), "");
    EXPECT_EQ(Query(root, "/dev/md0"), "rc=-1 err=0x8000");
    EXPECT_THAT(Log(root),
                ElementsAre(kTag + "raid_ioctl_info:N Failed to ioctl for raid status, errno=Inappropriate ioctl for device",
                            kTag + "raid_info_get:N Failed to ioctl for raid status, errno=0X8000"));
}

// Each request on a plain file, and without a place for its answer.
TEST(RaidRequests, ArgumentChecksAndFailedRequests)
{
    ApplianceRoot root;
    testsupport::WriteFile(root.host("/tmp/plain"), "");
    const std::string out = Inside(root, [] {
        const int fd = ::open("/tmp/plain", O_RDONLY | O_CLOEXEC);
        RAID_ARRAY_INFO arrayInfo{};
        uint64_t bytes = 77;
        RAID_REBUILD rebuild{5, 6, 7};
        std::string text;
        text += "info null: " + Outcome(raid_ioctl_info(fd, nullptr)) + "\n";
        text += "size null: " + Outcome(raid_ioctl_size(fd, nullptr)) + "\n";
        text += "rebuild null: " + Outcome(raid_rebuild_status_get(fd, nullptr)) + "\n";
        text += "rebuild no fd: " + Outcome(raid_rebuild_status_get(-1, &rebuild)) + "\n";
        text += "info: " + Outcome(raid_ioctl_info(fd, &arrayInfo)) + "\n";
        // Each call in a statement of its own: the values are read after it.
        text += "size: " + Outcome(raid_ioctl_size(fd, &bytes));
        text += " bytes=" + std::to_string(bytes) + "\n";
        text += "rebuild: " + Outcome(raid_rebuild_status_get(fd, &rebuild));
        text += " state=" + std::to_string(rebuild.state) + "\n";
        ::close(fd);
        return text;
    });
    EXPECT_EQ(out,
              "info null: rc=-1 err=0x0D00\n"
              "size null: rc=-1 err=0x0D00\n"
              "rebuild null: rc=-1 err=0x0D00\n"
              "rebuild no fd: rc=-1 err=0x0D00\n"
              "info: rc=-1 err=0x8000\n"
              "size: rc=-1 err=0x8000 bytes=0\n"  // cleared before the request
              "rebuild: rc=-1 err=0x8000 state=5\n");  // left alone on failure
    const std::string enotty = "errno=Inappropriate ioctl for device";
    EXPECT_THAT(Log(root), ElementsAre(kTag + "raid_ioctl_info:N Failed to ioctl for raid status, " + enotty,
                                       kTag + "raid_ioctl_size:N Failed to ioctl for raid status, " + enotty,
                                       kTag + "raid_rebuild_status_get:N Failed to ioctl for sync status, " + enotty));
}

}  // namespace
