// Updates that must not brick a box: packages built to mislead the plan or
// the resume, images that change under the run, and flips of a bit while a
// partition is restored or written on the whole-flash layout. Each runs the
// real updater on a simulated flash and judges what the flash holds after.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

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

constexpr const char kWork[] = "/volume1/upd@te";

// Puts a program in front of the appliance's /bin/dd that first runs a
// shell snippet when its arguments match a pattern: the way to change the
// package at an exact point of the run (the backup copies every partition
// with dd before anything is erased).
void BeforeDd(const UpdaterAppliance &box, const std::string &pattern, const std::string &action)
{
    const std::string path = box.host("/bin/dd");
    WriteFile(path, "#!/bin/sh\ncase \"$*\" in\n  " + pattern + ") " + action + " ;;\nesac\nexec /usr/bin/dd \"$@\"\n");
    ::chmod(path.c_str(), 0755);
}

// --- the plan ---------------------------------------------------------------

// On the junior flash the partitions are not back to back in table order:
// a kernel that grows past its partition would take the block of "vendor",
// a fixed configuration area, if the plan shifted rows as if they were.
TEST_F(FlashUpdate, JuniorKernelGrowingOverAFixedPartitionIsRefusedBeforeAnyWrite)
{
    auto &box = Make({{"zImage", 0xD8000}, {"rd.bin", 0x90000}}, WithFlash(sim::Model::kJunior));
    const std::string before = WholeFlash(box);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 19);
    EXPECT_EQ(out.progress.rfind("P:-19:", 0), 0u);
    EXPECT_THAT(out.log, Contains("UPDTCheckPatchPlan(N): the plan lets [vendor] at 0xFFED0000+0x10000 overlap "
                                  "[zImage] at 0xFFE00000+0xE0000"));
    EXPECT_THAT(out.log, Contains("main(N): fail to initialize patch info "));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
    EXPECT_EQ(sim::Flash(box.root()).BytesWritten(), 0u);
    EXPECT_FALSE(fs::exists(box.host(std::string(kWork) + "/b@ckup")));
}

// An image whose block count does not fit an int used to wrap to a negative
// total that passed the flash-size check. Such a sparse file needs a file
// system that takes it: the package is moved onto a tmpfs inside the
// appliance's own mount namespace for the run.
TEST_F(FlashUpdate, ImageLargerThanAnyPartitionCanBeIsRefused)
{
    auto &box = Make({{"zImage", 0x60000}});
    const std::string before = WholeFlash(box);
    const std::string script =
        "mkdir /volume1/big && mount -t tmpfs -o size=256m none /volume1/big && cp -a /volume1/upd@te/. /volume1/big/ && "
        "mount --bind /volume1/big /volume1/upd@te && truncate -s 140737488359424 /volume1/upd@te/zImage && "
        "exec /volume1/upd@te/updater";
    const UpdaterOutcome out = box.Run({"-c", script}, Booted(), "/bin/sh");
    EXPECT_EQ(out.status, 19);
    EXPECT_THAT(out.log, Contains("UPDTInitPatchInfo(N): file [zImage] of the patch package is too large "
                                  "(140737488359424 bytes)"));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
}

// Image files come from outside: only a regular file of the package itself
// is ever written, never what a link or a special file leads to.
TEST_F(FlashUpdate, ImageThatIsNotARegularFileOfThePackageIsRefused)
{
    const std::vector<std::pair<std::string, std::function<void(const std::string &)>>> cases = {
        {"absolute symlink", [](const std::string &p) { fs::create_symlink("/etc/shadow", p); }},
        {"relative symlink", [](const std::string &p) { fs::create_symlink("../../etc/shadow", p); }},
        {"fifo", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"directory", [](const std::string &p) { fs::create_directory(p); }},
    };
    for (const auto &[name, plant] : cases) {
        for (const sim::Model model : {sim::Model::kStandard, sim::Model::kMSys}) {
            auto &box = Make({{"zImage", 0x60000}}, WithFlash(model));
            WriteFile(box.host("/etc/shadow"), "root:$1$secret:14000:0:99999:7:::\n");
            const std::string image = box.host(std::string(kWork) + "/zImage");
            fs::remove(image);
            plant(image);
            const std::string before = WholeFlash(box);
            const UpdaterOutcome out = box.Run({}, Booted());
            EXPECT_EQ(out.status, 19) << name;
            EXPECT_THAT(out.log, Contains(HasSubstr("file [zImage] of the patch package is not a regular file")))
                << name;
            EXPECT_TRUE(SameBytes(WholeFlash(box), before)) << name;
        }
    }
}

// --- images that change after the plan --------------------------------------

// The plan found an image; when it is gone at write time the partition must
// not be "rewritten" from its backup cut to the new image's length.
TEST_F(FlashUpdate, ImageGoneAfterThePlanFailsTheWriteAndRollsBack)
{
    for (const sim::Model model : {sim::Model::kStandard, sim::Model::kMSys}) {
        auto &box = Make({{"zImage", 0x60000}}, WithFlash(model));
        BeforeDd(box, "*b@ckup/mtd_zImage*", "rm -f /volume1/upd@te/zImage");
        const std::string before = WholeFlash(box);
        const UpdaterOutcome out = box.Run({}, Booted());
        EXPECT_EQ(out.status, 20) << static_cast<int>(model);
        EXPECT_THAT(out.log, Contains(HasSubstr("fail to patch new binaries!!")));
        EXPECT_THAT(out.updateLog, Not(HasSubstr(kDone)));
        EXPECT_TRUE(SameBytes(WholeFlash(box), before)) << static_cast<int>(model);
    }
}

// --- verified rollback and whole-flash writes --------------------------------

// zImage is written, then AllLib.tgz fails three times: the rollback's own
// copy of zImage comes back with a flipped bit once, and is made again.
TEST_F(FlashUpdate, RollbackVerifiesEachRestoreAndRepeatsIt)
{
    auto &box = Make({{"zImage", 0x60000}, {"AllLib.tgz", 0x100000}});
    const std::string before = WholeFlash(box);
    sim::FlashFaults faults;
    faults.flipBit = {{"zImage", {0x1234, "1"}}, {"AllLib.tgz", {0x100, "0,1,2"}}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains(HasSubstr("(UPDTRollBack) compare file [/volume1/upd@te/b@ckup/mtd_zImage] vs "
                                            "[/dev/mtd1] error at offset 0x0")));
    EXPECT_THAT(out.log, Not(Contains(HasSubstr("UPDTRollBack() fail"))));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
}

// A partition that cannot be restored is reported loudly and does not keep
// the later ones from being restored.
TEST_F(FlashUpdate, RollbackThatCannotRestoreOnePartitionStillRestoresTheOthers)
{
    auto &box = Make({{"zImage", 0x60000}, {"AllLib.tgz", 0x100000}});
    const sim::Flash factory(box.root());
    sim::FlashFaults faults;
    faults.flipBit = {{"zImage", {0x1234, "1,2,3"}}, {"AllLib.tgz", {0x100, "0,1,2"}}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains("updater.c:N(UPDTRollBack) FAILED TO RESTORE [zImage] (/dev/mtd1) FROM THE BACKUP: "
                                  "it holds neither its old nor its new data!!"));
    EXPECT_THAT(out.log, Contains("main: UPDTRollBack() fail"));
    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Partition("AllLib.tgz"), factory.Partition("AllLib.tgz")));
    EXPECT_EQ(after.Entry("AllLib.tgz"), factory.Entry("AllLib.tgz"));
    EXPECT_FALSE(SameBytes(after.Partition("zImage"), factory.Partition("zImage")));
}

TEST_F(FlashUpdate, WholeFlashWriteIsVerifiedAndRepeated)
{
    struct Case {
        const char *attempts;
        int status;
    };
    for (const Case c : {Case{"0", 0}, Case{"0,1", 0}, Case{"0,1,2", 20}}) {
        auto &box = Make({{"zImage", 0x100000}}, WithFlash(sim::Model::kMSys));
        const std::string before = WholeFlash(box);
        sim::FlashFaults faults;
        faults.flipBit = {{"zImage", {0x1234, c.attempts}}};  // the rollback's copy is attempt 3: clean
        sim::AddFlashFaults(box.root(), faults);
        const UpdaterOutcome out = box.Run({}, Booted());
        EXPECT_EQ(out.status, c.status) << c.attempts;
        EXPECT_THAT(out.log, Contains(HasSubstr("(UPDTMSysDoPatch) compare file [/volume1/upd@te/zImage] vs "
                                                "[/dev/mtd1] error at offset 0x0")));
        if (c.status == 0) {
            EXPECT_TRUE(SameBytes(sim::Flash(box.root()).Data("zImage"), Image("zImage", 1201, 0x100000)));
        } else {
            EXPECT_THAT(out.log, Contains("updater.c:N(UPDTMSysDoPatch) Try to Update [/dev/mtd1] 3 counts failed ..."));
            EXPECT_TRUE(SameBytes(WholeFlash(box), before));
        }
    }
}

TEST_F(FlashUpdate, WholeFlashRollbackRestoresTheOthersWhenOneFails)
{
    auto &box = Make({{"zImage", 0x100000}, {"AllLib.tgz", 0x100000}}, WithFlash(sim::Model::kMSys));
    const sim::Flash factory(box.root());
    sim::FlashFaults faults;
    faults.flipBit = {{"AllLib.tgz", {0x100, "0,1,2"}}, {"RedBoot", {0x100, "*"}}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains("updater.c:N(UPDTMSysRollBack) FAILED TO RESTORE [RedBoot] (/dev/mtd0) FROM THE "
                                  "BACKUP: it holds neither its old nor its new data!!"));
    const sim::Flash after(box.root());
    for (const char *restored : {"zImage", "rd.gz", "AllLib.tgz", "vendor"}) {
        EXPECT_TRUE(SameBytes(after.Partition(restored), factory.Partition(restored))) << restored;
    }
}

// --- backups found in the package ---------------------------------------------

// A backup directory as an interrupted run would leave it, built from the
// flash as it is now; the cases then falsify one part of it.
struct ShippedBackup {
    std::vector<sim::FisEntry> directory;
    std::map<std::string, std::string> copies;
    std::string record;  // "" for none

    explicit ShippedBackup(const sim::Flash &flash) : directory(flash.Directory())
    {
        for (const auto &e : directory) copies[e.name] = flash.Partition(e.name);
    }
    void WriteInto(const UpdaterAppliance &box) const
    {
        const std::string dir = box.host(std::string(kWork) + "/b@ckup");
        fs::create_directories(dir);
        std::string block;
        for (const auto &e : directory) block += sim::EncodeFisEntry(e);
        WriteFile(dir + "/.directory", block);
        for (const auto &[name, bytes] : copies) WriteFile(dir + "/mtd_" + name, bytes);
        if (!record.empty()) WriteFile(dir + "/.run", record);
    }
};

// The record of a run on the standard layout with its plan rows (in table
// order: start, size, data length, written or not) and the rows begun.
std::string RunRecord(const std::vector<std::array<uint32_t, 3>> &rows, const std::vector<int> &written)
{
    std::ostringstream out;
    out << "updater-run 1\nlayout standard\nplan\n" << std::hex;
    for (size_t r = 0; r < rows.size(); ++r) {
        out << "row " << r << " " << rows[r][0] << " " << rows[r][1] << " " << rows[r][2] << " "
            << (r == 1 ? 1 : 0) << "\n";
    }
    for (int r : written) out << "write " << r << "\n";
    return out.str();
}

std::vector<std::array<uint32_t, 3>> TableRows(const std::vector<sim::FisEntry> &directory)
{
    std::vector<std::array<uint32_t, 3>> rows;
    for (const auto &e : directory) rows.push_back({e.address, e.length, e.dataLength});
    return rows;
}

// Whoever built the package may have put a "b@ckup" of their own in it. A
// run must never plan, write or roll back from one that it cannot prove an
// updater took from this flash: it takes its own backup instead.
TEST_F(FlashUpdate, ABackupTheUpdaterCannotProveIsDiscarded)
{
    struct Case {
        const char *name;
        std::function<void(ShippedBackup &, const sim::Flash &)> forge;
    };
    const std::vector<Case> cases = {
        // No record of a run: as a package builder would leave it, with
        // zImage "saved" at the boot loader's address.
        {"no record",
         [](ShippedBackup &b, const sim::Flash &) { b.directory[1].address = b.directory[0].address; }},
        // A record that says nothing was written, with the same moved entry.
        {"directory differs from the flash",
         [](ShippedBackup &b, const sim::Flash &) {
             b.record = RunRecord(TableRows(b.directory), {});
             b.directory[1].address = b.directory[0].address;
         }},
        // A record that claims zImage was begun at the boot loader's place.
        {"plan over the boot loader",
         [](ShippedBackup &b, const sim::Flash &) {
             auto rows = TableRows(b.directory);
             rows[1][0] = rows[0][0];
             b.record = RunRecord(rows, {1});
         }},
        // A faithful record and directory, with a kernel copy that is not
        // this flash's: it would come back on the rollback.
        {"copy differs from the flash",
         [](ShippedBackup &b, const sim::Flash &) {
             b.record = RunRecord(TableRows(b.directory), {});
             b.copies["zImage"].replace(0, 14, "forged kernel!");
         }},
        {"copy missing",
         [](ShippedBackup &b, const sim::Flash &) {
             b.record = RunRecord(TableRows(b.directory), {});
             b.copies.erase("rd.gz");
         }},
        {"record unreadable",
         [](ShippedBackup &b, const sim::Flash &) { b.record = "updater-run 1\nlayout standard\nplan\nrow 0\n"; }},
    };
    for (const Case &c : cases) {
        auto &box = Make({{"zImage", 0x60000}, {"rd.bin", 0x60000}});
        const sim::Flash factory(box.root());
        ShippedBackup shipped(factory);
        c.forge(shipped, factory);
        shipped.WriteInto(box);
        // rd.gz fails every attempt, so the run rolls back zImage from the
        // backup it decided to trust.
        sim::FlashFaults faults;
        faults.flipBit = {{"rd.gz", {0x100, "0,1,2"}}};
        sim::AddFlashFaults(box.root(), faults);
        const UpdaterOutcome out = box.Run({}, Booted());
        EXPECT_EQ(out.status, 20) << c.name;
        EXPECT_THAT(out.log, Contains(HasSubstr("is not one an interrupted update took from this flash")))
            << c.name;
        EXPECT_THAT(out.log, Contains(HasSubstr("UPDTBackupOldPartition(N): command=[/bin/dd"))) << c.name;
        EXPECT_TRUE(SameBytes(WholeFlash(box), factory.Bytes(factory.base(), factory.size()))) << c.name;
    }
}

// A power cut while the rollback restores a partition the write had not
// reached: the next run must still know that partition's backup is the
// only good copy, and restore it from there when it rolls back again.
TEST_F(FlashUpdate, PowerCutDuringTheRollbackIsResumedFromTheFirstBackup)
{
    auto &box = Make({{"zImage", 0x60000}, {"rd.bin", 0x60000}, {"AllLib.tgz", 0x100000}});
    const std::string factory = WholeFlash(box);
    sim::FlashFaults faults;
    faults.flipBit = {{"rd.gz", {0x100, "0,1,2"}}};
    // zImage, three attempts at rd.gz, the restores of zImage and rd.gz
    // (whole partitions), then a block into the restore of AllLib.tgz.
    faults.powerCutAfter = 0x60000 + 3 * 0x60000 + 0x200000 + 0x400000 + 0x10000;
    sim::AddFlashFaults(box.root(), faults);
    ASSERT_EQ(box.Run({}, Booted()).status, 137);

    WriteFile(box.host("/.vemosim/config"), ReadFile(box.host("/.vemosim/config")) + "flash.power_cut_after=\n");
    const UpdaterOutcome again = box.Run({}, Booted());
    EXPECT_EQ(again.status, 20);
    EXPECT_THAT(again.log, Contains("main(N): an interrupted update left a complete backup: planning from the "
                                    "directory it recorded"));
    EXPECT_TRUE(SameBytes(WholeFlash(box), factory));
}

// The same forged backups, on a run that succeeds: what lands on the flash
// is the package at the partitions' real places.
TEST_F(FlashUpdate, AForgedBackupNeverPlacesAnImage)
{
    auto &box = Make({{"zImage", 0x60000}});
    const sim::Flash factory(box.root());
    ShippedBackup shipped(factory);
    shipped.directory[1].address = shipped.directory[0].address;
    shipped.WriteInto(box);
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const sim::Flash after(box.root());
    EXPECT_TRUE(SameBytes(after.Partition("RedBoot"), factory.Partition("RedBoot")));
    EXPECT_EQ(after.Entry("zImage")->address, factory.Entry("zImage")->address);
    EXPECT_TRUE(SameBytes(after.Data("zImage"), Image("zImage", 1201, 0x60000)));
}

// A "b@ckup" that is a link leads the backup nowhere: it is replaced by a
// directory of the run's own, and what it pointed at is left alone.
TEST_F(FlashUpdate, ABackupLinkIsReplacedNotFollowed)
{
    auto &box = Make({{"zImage", 0x60000}});
    const std::string elsewhere = box.host("/volume1/elsewhere");
    fs::create_directories(elsewhere);
    WriteFile(elsewhere + "/keep", "keep");
    fs::create_directory_symlink("/volume1/elsewhere", box.host(std::string(kWork) + "/b@ckup"));
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(ReadFile(elsewhere + "/keep"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator{}), 1);
}

// --- names, and the build-284 recovery ---------------------------------------------

// A directory entry in capitals: the backup names its copy after the entry,
// and the copy of a partition that only moves must be found under that name.
TEST_F(FlashUpdate, EntryNamesInCapitalsKeepTheirMovedData)
{
    auto &box = Make({{"zImage", 0x200001}});
    {
        const sim::Flash flash(box.root());
        auto dir = flash.Directory();
        std::string block;
        for (auto &e : dir) {
            if (e.name == "rd.gz") e.name = "RD.GZ";
            block += sim::EncodeFisEntry(e);
        }
        sim::WriteFlashBytes(box.root(), flash.Entry("FIS Directory")->address, block);
    }
    const sim::Flash before(box.root());
    const UpdaterOutcome out = box.Run({}, Booted());
    ASSERT_EQ(out.status, 0);
    const sim::Flash after(box.root());
    EXPECT_EQ(after.Entry("RD.GZ")->address, before.Entry("RD.GZ")->address + kBlock);
    EXPECT_TRUE(SameBytes(after.Data("RD.GZ"), before.Data("RD.GZ")));
}

// The recovery of the build-284 directory cannot erase it: the old
// directory stays as it was and nothing else is written.
TEST_F(FlashUpdate, Build284RecoveryThatCannotEraseKeepsTheOldDirectory)
{
    sim::CreateOptions o = WithFlash(sim::Model::kJunior);
    o.unique = "kestrane_powerpc_r55x+_1hd";
    o.hwVersion = "R55X-1.0-j";
    o.buildNumber = 284;
    o.flash.directory = sim::FisDirectory::kBuild284;
    auto &box = Make({{"zImage", 0x40000}}, o);
    const std::string before = WholeFlash(box);
    sim::FlashFaults faults;
    faults.eraseFail = {{"FIS Directory", "*"}};
    sim::AddFlashFaults(box.root(), faults);
    const UpdaterOutcome out = box.Run({}, Booted());
    EXPECT_EQ(out.status, 20);
    EXPECT_THAT(out.log, Contains("updater.c:N(RecoverFISDirTable_R55XPlus_V284) VEMOMTDErasePartition(/dev/mtd5) fail"));
    EXPECT_TRUE(SameBytes(WholeFlash(box), before));
    EXPECT_EQ(sim::Flash(box.root()).BytesWritten(), 0u);
}

}  // namespace
