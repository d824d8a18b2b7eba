// Whole updates of virtual appliances with a simulated NOR flash: what ends
// up on the flash, in the FIS directory, the progress file, the backup
// directory and the log, including every failure and rollback path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "flash.h"
#include "flash_update_support.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace flashupdate;
using testsupport::ReadFile;
using testsupport::UpdaterAppliance;
using testsupport::UpdaterOutcome;
using testsupport::WriteFile;

namespace {

TEST_F(FlashUpdate, StandardImagesThatFitAreWrittenAndTheRestIsUntouched)
{
    auto &box = Make({{"zImage", 0x180000}, {"rd.bin", 0x300000}});
    const sim::Flash before(box.root());
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.progress.rfind("R:0:      ", 0), 0u);
    EXPECT_THAT(out.log, Contains(kDone));
    EXPECT_THAT(out.updateLog, HasSubstr("T\tCongratulation!! The update has been completed!!\n"));

    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0x180000)));
    EXPECT_TRUE(SameBytes(after.Data("rd.gz"), Image("rd.bin", 1201, 0x300000)));
    // The rest of a written partition is erased flash.
    EXPECT_TRUE(SameBytes(after.Partition("zImage").substr(0x180000), std::string(0x200000 - 0x180000, '\xFF')));
    for (const char *kept : {"RedBoot", "AllLib.tgz", "vendor", "vemocfg", "RedBoot Config"}) {
        EXPECT_TRUE(SameBytes(after.Partition(kept), before.Partition(kept))) << kept;
        EXPECT_EQ(after.Entry(kept), before.Entry(kept)) << kept;
    }
    EXPECT_EQ(after.Entry("zImage")->dataLength, 0x180000u);
    EXPECT_EQ(after.Entry("zImage")->address, before.Entry("zImage")->address);
    EXPECT_EQ(after.Entry("rd.gz")->dataLength, 0x300000u);

    EXPECT_THAT(out.log, Contains("UPDTDoPatch: skip updating [AllLib.tgz]"));
    EXPECT_THAT(out.log, Contains("UPDTInitPatchInfo(N): file [AllLib.tgz] not included in the patch package "));
    EXPECT_THAT(out.log, Contains("updater.c:N(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [0/3]..."));
    EXPECT_THAT(out.log, Contains("UPDTDoPatch: Finish updating [zImage]"));
    EXPECT_THAT(out.log, Contains("PATCHINFO: part[zImage] file[zImage] start = [0xFF040000] size[0x2097152] "
                                  "datalen=[0x00180000] nblock[24] balance[8] fneedupdate[1]"));
    EXPECT_THAT(out.log, Contains("flashsize = 0x00FC0000, eraseblock = 0x00010000"));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
    EXPECT_TRUE(fs::exists(box.host("/.NormalShutdown")));
}

TEST_F(FlashUpdate, JuniorUpdate)
{
    auto &box = Make({{"zImage", 0xC8000}, {"rd.bin", 0xA0000}}, WithFlash(sim::Model::kJunior));
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0xC8000)));
    EXPECT_TRUE(SameBytes(after.Data("rd.gz"), Image("rd.bin", 1201, 0xA0000)));
    EXPECT_THAT(out.log, Contains("This is junior, gszDevMtdPartition=[/dev/mtd5]"));
    EXPECT_THAT(out.log, Contains("number of partitions = [6]"));
}

// zImage one byte past its 32 blocks borrows a block from AllLib.tgz (the
// largest spare); rd.gz between them moves up one block with its content.
TEST_F(FlashUpdate, GrowingImageBorrowsABlockAndShiftsItsNeighbours)
{
    auto &box = Make({{"zImage", 0x200001}});
    const sim::Flash before(box.root());
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    EXPECT_THAT(out.log, Contains("UPDTDoPatch(N): NEED RESIZE THE PARTITION"));

    const sim::Flash after(box.root());
    const auto z = *after.Entry("zImage"), rd = *after.Entry("rd.gz"), lib = *after.Entry("AllLib.tgz");
    const auto z0 = *before.Entry("zImage"), rd0 = *before.Entry("rd.gz"), lib0 = *before.Entry("AllLib.tgz");
    EXPECT_EQ(z.address, z0.address);
    EXPECT_EQ(z.length, z0.length + kBlock);
    EXPECT_EQ(rd.address, rd0.address + kBlock);
    EXPECT_EQ(rd.length, rd0.length);
    EXPECT_EQ(lib.address, lib0.address + kBlock);
    EXPECT_EQ(lib.length, lib0.length - kBlock);
    EXPECT_EQ(lib.address + lib.length, lib0.address + lib0.length);  // the span's end is kept
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0x200001)));
    // Partitions without a package file keep their data at their new place.
    EXPECT_TRUE(SameBytes(after.Data("rd.gz"), before.Data("rd.gz")));
    EXPECT_TRUE(SameBytes(after.Data("AllLib.tgz"), before.Data("AllLib.tgz")));
    EXPECT_EQ(after.Entry("vendor"), before.Entry("vendor"));

    // The next boot maps the devices from the rewritten directory.
    sim::PackageOptions again = box.MatchingPackage();
    again.buildNumber = 1202;
    again.images = {{"rd.bin", 0x10000}};
    box.Package(again);
    WriteFile(box.host("/etc.defaults/VERSION"),
              ReadFile(box.host("/etc.defaults/VERSION")) + "buildnumber=\"1201\"\n");
    ASSERT_EQ(box.Run({}, Booted()).status, 0);
    const sim::Flash third(box.root());
    EXPECT_TRUE(SameBytes(third.Data("rd.gz"), Image("rd.bin", 1202, 0x10000)));
    EXPECT_TRUE(SameBytes(third.Data("zImage"), Image("zImage", 1201, 0x200001)));
}

TEST_F(FlashUpdate, NoDonorFailsTheWriteAndRollsBackToTheSameBytes)
{
    // Every partition that could give a block is full, and the images still
    // fit the junior flash as a whole (its one spare block is no partition's).
    auto &box = Make({{"RedBoot.msys", 0x40000}, {"zImage", 0xD0001}, {"rd.bin", 0xB0000}},
                     WithFlash(sim::Model::kJunior));
    const std::string before = WholeFlash(box);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_EQ(out.progress.rfind("P:-20:", 0), 0u);
    EXPECT_THAT(out.log, Contains("ErrUPDTAdjustPartitionSize(N): negative balance"));
    EXPECT_THAT(out.log, Contains("UPDTDoPatch(N): fail to resize"));
    EXPECT_THAT(out.log, Contains("main(N): fail to patch new binaries!!"));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
}

TEST_F(FlashUpdate, VerifyFailingTwiceSucceedsOnTheThirdAttempt)
{
    auto &box = Make({{"zImage", 0x60000}});
    sim::FlashFaults faults;
    faults.flipBit = {{"zImage", {0x1234, "0,1"}}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(Count(out.log, "compare file"), 2u);
    EXPECT_THAT(out.log, Contains(HasSubstr("compare file [/volume1/upd@te/zImage] vs [/dev/mtd1] error at offset "
                                            "0x0")));
    EXPECT_THAT(out.log, Contains("updater.c:N(UPDTDoPatch) Try to Verify MTD Partition(/dev/mtd1), [2/3]..."));
    EXPECT_TRUE(SameBytes(sim::Flash(box.root()).Data("zImage"), Image("zImage", 1201, 0x60000)));
}

// A failure on a later partition rolls back the earlier ones, moved ones
// included, to exactly the flash the run started with.
TEST_F(FlashUpdate, ThreeFailedAttemptsRollBackEveryPlannedPartition)
{
    auto &box = Make({{"zImage", 0x200001}, {"AllLib.tgz", 0x100000}});
    const std::string before = WholeFlash(box);
    sim::FlashFaults faults;
    faults.flipBit = {{"AllLib.tgz", {0x100, "0,1,2"}}};  // the rollback's write is clean
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log,
                Contains("updater.c:N(UPDTDoPatch) Try to Update [/dev/mtd3] 3 counts failed ..."));
    EXPECT_THAT(out.log, Contains("main(N): Turn on the reinstall library flag...!!"));
    EXPECT_EQ(Count(out.log, "UPDTRollBack(N): command=[/bin/dd if=\"/volume1/upd@te/b@ckup/mtd_"), 3u);
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
    EXPECT_EQ(out.updateLog.find("Congratulation"), std::string::npos);
}

TEST_F(FlashUpdate, FailingDirectoryUpdateStopsAndRollsBack)
{
    auto &box = Make({{"zImage", 0x60000}});
    const std::string before = WholeFlash(box);
    sim::FlashFaults faults;
    faults.fisFail = {{"zImage", "0"}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains("UPDTDoPatch: VEMOMTDModifyFISEntry() fail"));
    // No second attempt after a failed directory update.
    EXPECT_EQ(Count(out.log, "Try to Erase MTD Partition(/dev/mtd1)"), 1u);
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
}

TEST_F(FlashUpdate, MigrationFailureAfterAGoodWriteRollsBackWith17)
{
    auto &box = Make({{"zImage", 0x60000}});
    const std::string before = WholeFlash(box);
    // A settings file the migration must remove and cannot.
    fs::create_directories(box.host("/usr/vemo/etc/manutil.conf/keep"));
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 17);
    EXPECT_EQ(out.progress.rfind("C:-17:", 0), 0u);
    EXPECT_THAT(out.log, Contains(HasSubstr("updater.c:N(UPDTUpdateConfig) Failed to update "
                                            "[/usr/vemo/etc/manutil.conf], errno=(21)")));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
}

TEST_F(FlashUpdate, GroupUpdateWritesWithoutBackupOrRollback)
{
    auto &box = Make({{"zImage", 0x60000}});
    sim::FlashFaults faults;
    faults.flipBit = {{"zImage", {0x10, "*"}}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({"-g"}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Not(Contains(HasSubstr("UPDTBackupOldPartition"))));
    EXPECT_THAT(out.log, Not(Contains(HasSubstr("UPDTRollBack"))));
    // The failed partition keeps what the last attempt left.
    EXPECT_FALSE(SameBytes(sim::Flash(box.root()).Data("zImage").substr(0, 0x60000), Image("zImage", 1200, 0x60000)));
}

TEST_F(FlashUpdate, Build284DirectoryIsRecoveredBeforePatching)
{
    sim::CreateOptions o = WithFlash(sim::Model::kJunior);
    o.unique = "kestrane_powerpc_r55x+_1hd";
    o.hwVersion = "R55X-1.0-j";
    o.buildNumber = 284;
    o.flash.directory = sim::FisDirectory::kBuild284;
    auto &box = Make({{"zImage", 0x40000}}, o);
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const sim::Flash after(box.root());
    const std::vector<std::pair<std::string, std::array<uint32_t, 3>>> expected = {
        {"RedBoot", {0xFFF00000, 0x40000, 0x3A448}},      {"zImage", {0xFFE00000, 0xD0000, 0x40000}},
        {"rd.gz", {0xFFF40000, 0xB0000, 0xAEE2C}},        {"vendor", {0xFFED0000, 0x10000, 0x10000}},
        {"RedBoot Config", {0xFFEE0000, 0x10000, 0x10000}}, {"FIS Directory", {0xFFFF0000, 0x10000, 0x600}},
    };
    const auto dir = after.Directory();
    ASSERT_EQ(dir.size(), expected.size());
    for (size_t i = 0; i < dir.size(); ++i) {
        EXPECT_EQ(dir[i].name, expected[i].first);
        EXPECT_EQ(dir[i].address, expected[i].second[0]) << dir[i].name;
        EXPECT_EQ(dir[i].length, expected[i].second[1]) << dir[i].name;
        EXPECT_EQ(dir[i].dataLength, expected[i].second[2]) << dir[i].name;
    }
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 285, 0x40000)));
}

// A name on the flash that tries to reach a shell or leave the backup
// directory is not a partition of the layout: the backup refuses it.
TEST_F(FlashUpdate, HostilePartitionNamesNeverReachACommand)
{
    for (const std::string name : {"$(touch /pwned)", "a\";touch /pwned;\"", "../../../pwned", "x\ntouch /pwned"}) {
        auto &box = Make({{"zImage", 0x60000}});
        const sim::Flash flash(box.root());
        const auto dir = flash.Directory();
        sim::FisEntry evil = dir.front();
        evil.name = name.substr(0, 15);
        // The entry after the last one: the directory is the last block.
        const uint32_t dirAddress = flash.Entry("FIS Directory")->address;
        sim::WriteFlashBytes(box.root(), dirAddress + static_cast<uint32_t>(dir.size()) * 256,
                             sim::EncodeFisEntry(evil));
        const std::string before = WholeFlash(box);
        const UpdaterOutcome out = box.Run({}, Booted());
        EXPECT_EQ(out.status, 15) << name;
        EXPECT_THAT(out.log, Contains("UPDTBackupOldPartition(N): fail to get device path"));
        EXPECT_FALSE(fs::exists(box.host("/pwned")));
        EXPECT_FALSE(fs::exists(box.host("/volume1/pwned")));
        EXPECT_TRUE(SameBytes(WholeFlash(box), before));
    }
}

// Power cut in the middle of the write phase: the backup is complete, and a
// second run of the same package finishes the update.
TEST_F(FlashUpdate, PowerCutDuringTheWriteIsRecoveredByRunningAgain)
{
    const std::vector<std::pair<std::string, uint64_t>> images = {
        {"zImage", 0x200001}, {"rd.bin", 0x200000}, {"AllLib.tgz", 0x300000}};
    for (const uint64_t cut : {0x1000ull, 0x200001ull + 0x10000ull, 0x200001ull + 0x200000ull + 0x2000ull}) {
        auto &box = Make(images);
        const sim::Flash factory(box.root());
        sim::FlashFaults faults;
        faults.powerCutAfter = cut;
        sim::AddFlashFaults(box.root(), faults);
        const UpdaterOutcome cutRun = box.Run({}, Booted());
        EXPECT_EQ(cutRun.status, 137) << cut;
        // What survives: a complete copy of every partition as it was.
        for (const auto &entry : factory.Directory()) {
            const std::string copy = ReadFile(box.host("/volume1/upd@te/b@ckup/mtd_" + entry.name));
            EXPECT_TRUE(SameBytes(copy, factory.Partition(entry.name))) << entry.name << " cut " << cut;
        }
        EXPECT_EQ(sim::Flash(box.root()).BytesWritten(), cut);

        // The power cut's fault is gone after it; run the same package again.
        WriteFile(box.host("/.vemosim/config"), ReadFile(box.host("/.vemosim/config")) + "flash.power_cut_after=\n");
        const UpdaterOutcome again = box.Run({}, Booted());
        ASSERT_EQ(again.status, 0) << cut;
        const sim::Flash after(box.root());
        EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0x200001)));
        EXPECT_TRUE(SameBytes(after.Data("rd.gz"), Image("rd.bin", 1201, 0x200000)));
        EXPECT_TRUE(SameBytes(after.Data("AllLib.tgz"), Image("AllLib.tgz", 1201, 0x300000)));
    }
}

// A partition that only moves (no image in the package) loses its first
// block to its growing neighbour when the power fails between the two
// writes. The second run must take its data from the first run's backup,
// not from the damaged flash.
TEST_F(FlashUpdate, PowerCutWhileAPartitionMovesKeepsItsDataForTheNextRun)
{
    auto &box = Make({{"zImage", 0x200001}});
    const sim::Flash factory(box.root());
    sim::FlashFaults faults;
    faults.powerCutAfter = 0x200001 + 0x8000;  // zImage done, rd.gz half moved
    sim::AddFlashFaults(box.root(), faults);
    ASSERT_EQ(box.Run({}, Booted()).status, 137);
    EXPECT_TRUE(fs::exists(box.host("/volume1/upd@te/b@ckup/.directory")));

    WriteFile(box.host("/.vemosim/config"), ReadFile(box.host("/.vemosim/config")) + "flash.power_cut_after=\n");
    const UpdaterOutcome again = box.Run({}, Booted());
    ASSERT_EQ(again.status, 0);
    EXPECT_THAT(again.log, Contains("main(N): an interrupted update left a complete backup: planning from the "
                                    "directory it recorded"));
    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0x200001)));
    EXPECT_TRUE(SameBytes(after.Data("rd.gz"), factory.Data("rd.gz")));
    EXPECT_TRUE(SameBytes(after.Data("AllLib.tgz"), factory.Data("AllLib.tgz")));
    EXPECT_EQ(after.Entry("rd.gz")->address, factory.Entry("rd.gz")->address + kBlock);
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
}

// The whole-flash layout: plain copies, and a reformat when an image grows.
class WholeFlashUpdate : public FlashUpdate {};

TEST_F(WholeFlashUpdate, ImagesThatFitAreCopiedWithoutRepartition)
{
    auto &box = Make({{"zImage", 0x100000}}, WithFlash(sim::Model::kMSys));
    const sim::Flash before(box.root());
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0x100000)));
    EXPECT_TRUE(SameBytes(after.Data("rd.gz"), before.Data("rd.gz")));
    EXPECT_THAT(out.log, Contains("UPDTMSysDoPatch: skip updating [rd.gz]"));
    EXPECT_THAT(out.log, Contains("szCmd=[/bin/dd if=\"/volume1/upd@te/zImage\" of=\"/dev/mtd1\" bs=16384]"));
    EXPECT_THAT(out.log, Contains("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
    EXPECT_EQ(out.progress.rfind("R:0:      ", 0), 0u);
}

TEST_F(WholeFlashUpdate, GrowingImageRepartitionsAndRewritesEveryPartition)
{
    // zImage has 128 units of 16384 bytes; one byte more needs 129.
    auto &box = Make({{"zImage", 128 * 16384 + 1}}, WithFlash(sim::Model::kMSys));
    const sim::Flash before(box.root());
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    EXPECT_THAT(out.log, Contains("UPDTMSysDoPatch(N): NEED RE-PARTITION!!"));
    const sim::Flash after(box.root());
    EXPECT_EQ(after.Entry("zImage")->length, 129u * 16384);
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 128 * 16384 + 1)));
    // Copied back in whole units: the old data, then erased flash.
    for (const char *kept : {"RedBoot", "rd.gz", "AllLib.tgz", "vendor", "vemocfg"}) {
        const std::string old = before.Data(kept);
        EXPECT_TRUE(SameBytes(after.Partition(kept).substr(0, old.size()), old)) << kept;
    }
    EXPECT_EQ(Count(out.log, "UPDTMSysDoPatch: Finish updating"), 8u);
}

TEST_F(WholeFlashUpdate, WriteFailureAfterAReformatRestoresTheOldTableAndData)
{
    auto &box = Make({{"zImage", 128 * 16384 + 1}}, WithFlash(sim::Model::kMSys));
    const sim::Flash before(box.root());
    sim::FlashFaults faults;
    faults.writeFail = {{"AllLib.tgz", {0x1000, "0,1,2"}}};  // the rollback's write is clean
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains("UPDTMSysUpdate(N): fail to patch new binaries!!"));
    const sim::Flash after(box.root());
    // The old unit table, and every partition byte for byte (the kernel
    // counts a partition restored whole as full of data).
    const auto oldTable = before.Directory(), newTable = after.Directory();
    ASSERT_EQ(newTable.size(), oldTable.size());
    for (size_t i = 0; i < oldTable.size(); ++i) {
        EXPECT_EQ(newTable[i].name, oldTable[i].name);
        EXPECT_EQ(newTable[i].address, oldTable[i].address) << oldTable[i].name;
        EXPECT_EQ(newTable[i].length, oldTable[i].length) << oldTable[i].name;
        EXPECT_TRUE(SameBytes(after.Partition(oldTable[i].name), before.Partition(oldTable[i].name)))
            << oldTable[i].name;
    }
    EXPECT_FALSE(fs::exists(box.host("/volume1/upd@te/b@ckup")));
}

TEST_F(WholeFlashUpdate, PowerCutAfterTheReformatIsFinishedByTheNextRun)
{
    auto &box = Make({{"zImage", 128 * 16384 + 1}}, WithFlash(sim::Model::kMSys));
    const sim::Flash factory(box.root());
    sim::FlashFaults faults;
    faults.powerCutAfter = 0x40000 + 0x1000;  // RedBoot rewritten, zImage begun
    sim::AddFlashFaults(box.root(), faults);
    ASSERT_EQ(box.Run({}, Booted()).status, 137);

    WriteFile(box.host("/.vemosim/config"), ReadFile(box.host("/.vemosim/config")) + "flash.power_cut_after=\n");
    const UpdaterOutcome again = box.Run({}, Booted());
    ASSERT_EQ(again.status, 0);
    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 128 * 16384 + 1)));
    for (const char *kept : {"RedBoot", "rd.gz", "AllLib.tgz", "vendor", "vemocfg"}) {
        const std::string old = factory.Data(kept);
        EXPECT_TRUE(SameBytes(after.Partition(kept).substr(0, old.size()), old)) << kept;
    }
}

TEST_F(WholeFlashUpdate, GroupUpdateNeedsEveryFileToRepartition)
{
    auto &box = Make({{"zImage", 128 * 16384 + 1}}, WithFlash(sim::Model::kMSys));
    const std::string before = WholeFlash(box);
    const UpdaterOutcome out = box.Run({"-g"}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains("UPDTMSysDoPatch(N): failed to update. [RedBoot.msys] does not exist"));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
}

}  // namespace
