// The real updater on the simulated flash: a standard device with a
// matching package that carries a new kernel image is updated end to end,
// and the flash shows the new image and nothing else changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "flash_test_util.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using ::testing::Contains;

namespace {

TEST(FlashUpdater, StandardUpdateWithANewKernelCompletes)
{
    testsupport::UpdaterAppliance box(flashtest::WithFlash());
    const sim::Flash before(box.root());
    sim::PackageOptions package = box.MatchingPackage();
    package.images = {{"zImage", 1500000}};
    box.Package(package);
    sim::RunOptions run;
    run.uptimeSeconds = 100;
    const testsupport::UpdaterOutcome out = box.Run({}, run);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.progress, "R:0:        ");
    EXPECT_THAT(out.log, Contains("Congratulation!! The update has been completed!!"));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));

    const sim::Flash after(box.root());
    const auto zImage = after.Entry("zImage");
    ASSERT_TRUE(zImage);
    EXPECT_EQ(*zImage, (sim::FisEntry{"zImage", 0xFF040000, 0xFF040000, 0x200000, 0, 1500000}));
    EXPECT_EQ(after.Partition("zImage"), sim::ImageBytes("zImage", 1201, 1500000) + flashtest::Erased(0x200000 - 1500000));
    // Everything but the zImage partition and its directory entry is as it was.
    const std::string old = before.Bytes(0xFF000000, 0x1000000);
    const std::string now = after.Bytes(0xFF000000, 0x1000000);
    EXPECT_EQ(now.substr(0, 0x40000), old.substr(0, 0x40000));
    EXPECT_EQ(now.substr(0x240000, 0xFF0000 - 0x240000), old.substr(0x240000, 0xFF0000 - 0x240000));
    auto directory = before.Directory();
    directory[1].dataLength = 1500000;
    EXPECT_EQ(after.Directory(), directory);
}

}  // namespace
