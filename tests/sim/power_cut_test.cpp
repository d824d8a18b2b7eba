// A power cut keeps of the root's files only what the programs made
// durable: a file's bytes and attributes as of its last fsync, a folder's
// names as of the folder's last fsync, everything at power-on. The programs
// are real ones started inside (the probe's file operations, the shell, dd,
// the updater); the cut is the simulated kernel's, at a numbered durability
// point or at a byte written to the flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "flash_test_util.h"
#include "power.h"
#include "sim_test_util.h"
#include "updater_run.h"

namespace fs = std::filesystem;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The folder's tree, one line per entry in name order: "NAME MODE BYTES"
// for a file, "NAME/ MODE" for a folder, "NAME -> TARGET" for a link.
void Describe(const fs::path &dir, const std::string &prefix, std::vector<std::string> &out)
{
    std::vector<fs::path> entries;
    for (const auto &e : fs::directory_iterator(dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path &p : entries) {
        const std::string name = prefix + p.filename().string();
        struct stat st{};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISLNK(st.st_mode)) {
            out.push_back(name + " -> " + fs::read_symlink(p).string());
        } else if (S_ISDIR(st.st_mode)) {
            out.push_back(name + "/ " + mode);
            Describe(p, name + "/", out);
        } else {
            out.push_back(name + " " + mode + " " + ReadFile(p.string()));
        }
    }
}

std::vector<std::string> Tree(const ApplianceRoot &root, const std::string &dir)
{
    std::vector<std::string> out;
    Describe(root.host(dir), "", out);
    return out;
}

// The folder every case works in, as the run finds it at power-on.
void PowerOnFolder(const ApplianceRoot &root)
{
    fs::create_directories(root.host("/volume1/t"));
    WriteFile(root.host("/volume1/t/old"), "old");
    WriteFile(root.host("/volume1/t/keep"), "keep");
    fs::permissions(root.host("/volume1/t/old"), fs::perms(0644));
    fs::permissions(root.host("/volume1/t/keep"), fs::perms(0644));
}

// The durability points among the probe's operations.
int Points(const std::vector<std::string> &ops)
{
    int n = 0;
    for (const std::string &op : ops) {
        if (op == "fsync" || op == "fdatasync" || op == "sync" || op == "osync") ++n;
    }
    return n;
}

std::vector<std::string> ProbeFs(const std::vector<std::string> &ops)
{
    std::vector<std::string> argv = {"/bin/probe", "fs"};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return argv;
}

struct ModelCase {
    const char *title;
    std::vector<std::string> ops;  // the probe's file operations in /volume1/t
    std::vector<std::string> after;  // /volume1/t after the cut
};

// Each case's operations, then the cut at the next point: what is left is
// what those operations made durable, nothing of the rest.
TEST(PowerCut, TheFilesKeepWhatWasMadeDurable)
{
    const std::string t = "/volume1/t";
    const std::vector<std::string> asFound = {"keep 0644 keep", "old 0644 old"};
    const ModelCase cases[] = {
        {"a new file written without fsync is gone", {"write", t + "/new", "data"}, asFound},
        {"a new file synced, its folder not: the name is gone",
         {"write", t + "/new", "data", "fsync", t + "/new"},
         asFound},
        {"synced and renamed over, the folder not synced: the old name keeps the old file",
         {"write", t + "/old.tmp", "new", "fsync", t + "/old.tmp", "rename", t + "/old.tmp", t + "/old"},
         asFound},
        {"temporary file, fsync, rename, folder fsync: the new file",
         {"write", t + "/old.tmp", "new", "fsync", t + "/old.tmp", "rename", t + "/old.tmp", t + "/old", "fsync", t},
         {"keep 0644 keep", "old 0644 new"}},
        {"the same with fdatasync", 
         {"write", t + "/old.tmp", "new", "fdatasync", t + "/old.tmp", "rename", t + "/old.tmp", t + "/old",
          "fdatasync", t},
         {"keep 0644 keep", "old 0644 new"}},
        {"a name made durable whose bytes never were: an empty file",
         {"write", t + "/new", "data", "fsync", t},
         {"keep 0644 keep", "new 0644 ", "old 0644 old"}},
        {"removed, the folder not synced: still there", {"unlink", t + "/old"}, asFound},
        {"removed and the folder synced: gone", {"unlink", t + "/old", "fsync", t}, {"keep 0644 keep"}},
        {"renamed, the folder not synced: the old name", {"rename", t + "/old", t + "/moved"}, asFound},
        {"removed and made again under its name, only the new file synced: the old file",
         {"unlink", t + "/old", "write", t + "/old", "new", "fsync", t + "/old"},
         asFound},
        {"overwritten in place without fsync: the old bytes", {"pwrite", t + "/old", "0", "NEW"}, asFound},
        {"overwritten in place and synced: the new bytes",
         {"pwrite", t + "/old", "1", "X", "fsync", t + "/old", "pwrite", t + "/old", "0", "Z"},
         {"keep 0644 keep", "old 0644 oXd"}},
        {"truncated by a new write, never synced: the old bytes", {"write", t + "/old", "much longer"}, asFound},
        {"a mode changed without fsync: the old mode", {"chmod", t + "/old", "600"}, asFound},
        {"a mode changed and synced", {"chmod", t + "/old", "600", "fsync", t + "/old"},
         {"keep 0644 keep", "old 0600 old"}},
        {"sync makes everything durable",
         {"write", t + "/new", "data", "pwrite", t + "/keep", "0", "K", "unlink", t + "/old", "sync"},
         {"keep 0644 Keep", "new 0644 data"}},
        {"a file written with O_SYNC is durable at its close",
         {"osync", t + "/new", "data", "fsync", t},
         {"keep 0644 keep", "new 0644 data", "old 0644 old"}},
        {"a new folder made durable in its parent, its own names not",
         {"mkdir", t + "/d", "write", t + "/d/f", "x", "fsync", t + "/d/f", "fsync", t},
         {"d/ 0755", "keep 0644 keep", "old 0644 old"}},
        {"a new folder and its file, all synced",
         {"mkdir", t + "/d", "write", t + "/d/f", "x", "fsync", t + "/d/f", "fsync", t + "/d", "fsync", t},
         {"d/ 0755", "d/f 0644 x", "keep 0644 keep", "old 0644 old"}},
        {"a link and a second name, the folder synced",
         {"symlink", "old", t + "/l", "link", t + "/keep", t + "/keep2", "fsync", t},
         {"keep 0644 keep", "keep2 0644 keep", "l -> old", "old 0644 old"}},
        {"a rename of a file found at power-on made durable, then changed in place",
         {"rename", t + "/old", t + "/moved", "fsync", t, "pwrite", t + "/moved", "0", "M"},
         {"keep 0644 keep", "moved 0644 old"}},
    };
    for (const ModelCase &c : cases) {
        SCOPED_TRACE(c.title);
        const ApplianceRoot root;
        simtest::InstallProbe(root);
        PowerOnFolder(root);
        const int points = Points(c.ops);
        // The cut comes at the point after the case's own.
        simtest::AddSettings(root, "power.cut_at_point=" + std::to_string(points + 1) + "\n");
        WriteFile(root.host("/.vemosim/calls"), "");
        std::vector<std::string> ops = c.ops;
        ops.insert(ops.end(), {"fsync", "/volume1"});
        EXPECT_EQ(sim::RunProgram(root.path(), ProbeFs(ops)), 137);
        EXPECT_EQ(Tree(root, t), c.after);
        EXPECT_EQ(sim::DurabilityPoints(root.path()).size(), static_cast<size_t>(points));
        EXPECT_THAT(testsupport::Lines(ReadFile(root.host("/.vemosim/calls"))),
                    ::testing::Contains("probe: power cut at durability point " + std::to_string(points + 1) +
                                        ": fsync dir /volume1"));
    }
}

// The points of a run are numbered across its processes; a cut at each
// of them leaves the image of the points before it, whichever program made
// them. Past the last point the run ends as it would without the setting.
TEST(PowerCut, EachPointOfARunCutsInTurn)
{
    const std::string script =
        "cd /volume1/t && "
        "probe fs write a.tmp A fsync a.tmp rename a.tmp a fsync . && "
        "printf B > b.tmp && sync b.tmp && mv b.tmp b && sync . && "
        "dd if=/dev/zero of=old bs=1 count=1 conv=notrunc,fsync 2>/dev/null && "
        "rm keep && sync .";
    const std::vector<std::vector<std::string>> images = {
        {"keep 0644 keep", "old 0644 old"},                          // cut at 1: nothing made durable
        {"keep 0644 keep", "old 0644 old"},                          // 2: a.tmp's bytes, not its name
        {"a 0644 A", "keep 0644 keep", "old 0644 old"},              // 3
        {"a 0644 A", "keep 0644 keep", "old 0644 old"},              // 4
        {"a 0644 A", "b 0644 B", "keep 0644 keep", "old 0644 old"},  // 5
        {"a 0644 A", "b 0644 B", "keep 0644 keep", std::string("old 0644 ") + '\0' + "ld"},  // 6
    };
    const std::vector<std::string> whole = {"a 0644 A", "b 0644 B", std::string("old 0644 ") + '\0' + "ld"};

    // Counted first, in a run that records without a cut.
    {
        const ApplianceRoot root;
        simtest::InstallProbe(root);
        PowerOnFolder(root);
        simtest::AddSettings(root, "power.record=yes\n");
        // No second name for any file while the run records: programs that
        // check a file's link count see what they would see without it.
        ASSERT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c", "stat -c %h /volume1/t/old > /tmp/links && " + script}),
                  0);
        EXPECT_EQ(ReadFile(root.host("/tmp/links")), "1\n");
        EXPECT_EQ(sim::DurabilityPoints(root.path()),
                  (std::vector<std::string>{"1 probe: fsync file /volume1/t/a.tmp", "2 probe: fsync dir /volume1/t",
                                            "3 sync: fsync file /volume1/t/b.tmp", "4 sync: fsync dir /volume1/t",
                                            "5 dd: fsync file /volume1/t/old", "6 sync: fsync dir /volume1/t"}));
        EXPECT_EQ(Tree(root, "/volume1/t"), whole);
        // The power-on state is gone with the run.
        EXPECT_FALSE(fs::exists(root.host("/.vemosim/power")));
    }
    for (size_t n = 1; n <= images.size() + 1; ++n) {
        SCOPED_TRACE("cut at point " + std::to_string(n));
        const ApplianceRoot root;
        simtest::InstallProbe(root);
        PowerOnFolder(root);
        simtest::AddSettings(root, "power.cut_at_point=" + std::to_string(n) + "\n");
        const int status = sim::RunProgram(root.path(), {"/bin/sh", "-c", script});
        if (n <= images.size()) {
            EXPECT_EQ(status, 137);
            EXPECT_EQ(Tree(root, "/volume1/t"), images[n - 1]);
            EXPECT_EQ(sim::DurabilityPoints(root.path()).size(), n - 1);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(Tree(root, "/volume1/t"), whole);
        }
        // The next boot finds the files as the cut left them.
        EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/true"}), 0);
        EXPECT_EQ(Tree(root, "/volume1/t"), n <= images.size() ? images[n - 1] : whole);
    }
}

// The files outside the one folder: a cut reaches every writable tree (the
// top of the root, /usr/vemo), and leaves alone what is not the
// appliance's storage (the settings and call log, the captured system log).
TEST(PowerCut, EveryWritableTreeGoesBackAndTheSimulationsFilesStay)
{
    const ApplianceRoot root;
    simtest::InstallProbe(root);
    fs::create_directories(root.host("/usr/vemo/etc"));
    WriteFile(root.host("/usr/vemo/etc/a.conf"), "a=1\n");
    simtest::AddSettings(root, "power.cut_at_point=2\n");
    WriteFile(root.host("/.vemosim/calls"), "");
    const std::string settings = ReadFile(sim::SettingsPath(root.path()));
    const int status = sim::RunProgram(
        root.path(), {"/bin/sh", "-c",
                      "logger -t t before; touch /.NormalShutdown /etc/new.conf; echo a=2 > /usr/vemo/etc/a.conf; "
                      "probe fs write /usr/vemo/etc/b.conf b=1 fsync /usr/vemo/etc/b.conf fsync /usr/vemo/etc"});
    EXPECT_EQ(status, 137);
    EXPECT_FALSE(fs::exists(root.host("/.NormalShutdown")));
    EXPECT_FALSE(fs::exists(root.host("/etc/new.conf")));
    EXPECT_EQ(ReadFile(root.host("/usr/vemo/etc/a.conf")), "a=1\n");
    EXPECT_FALSE(fs::exists(root.host("/usr/vemo/etc/b.conf")));
    EXPECT_EQ(ReadFile(sim::SettingsPath(root.path())), settings);
    EXPECT_THAT(root.messages(), ::testing::HasSubstr("t: before"));
    EXPECT_THAT(ReadFile(root.host("/.vemosim/calls")), ::testing::HasSubstr("power cut at durability point 2"));
}

// The flash's power cut ends the same way: the bytes written to the flash
// stay, the files go back to what was made durable.
TEST(PowerCut, TheFlashsCutRevertsTheFilesToo)
{
    const ApplianceRoot root(flashtest::WithFlash());
    simtest::InstallProbe(root);
    PowerOnFolder(root);
    sim::FlashFaults faults;
    faults.powerCutAfter = 4;
    sim::AddFlashFaults(root.path(), faults);
    const int status = sim::RunProgram(
        root.path(), {"/bin/sh", "-c",
                      "cd /volume1/t && probe fs write new N fsync new fsync . write old O && "
                      "probe mtd /dev/mtd5 w unlock 0 0x10000 erase 0 0x10000 write 0102030405060708 >/dev/null"});
    EXPECT_EQ(status, 137);
    EXPECT_EQ(Tree(root, "/volume1/t"), (std::vector<std::string>{"keep 0644 keep", "new 0644 N", "old 0644 old"}));
    EXPECT_EQ(flashtest::Hex(sim::Flash(root.path()).Bytes(0xFFFD0000, 5)), "01020304ff");
}

// The model bites: the real updater syncs its partition backup before it
// writes the flash, so a cut in the first write leaves every copy whole. The
// same updater with the fsync of the copies left out (the settings make it
// answer without syncing) leaves their names and no bytes.
TEST(PowerCut, ThePartitionBackupSurvivesACutOnlyWhenSynced)
{
    struct Case {
        const char *title;
        const char *settings;
        bool whole;
    };
    const Case cases[] = {
        {"the updater as shipped", "", true},
        {"the copies' fsync left out", "fsync_skip./volume1/upd@te/b@ckup/mtd_*=yes\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        testsupport::UpdaterAppliance box(flashtest::WithFlash());
        const sim::Flash before(box.root());
        sim::PackageOptions package = box.MatchingPackage();
        package.images = {{"zImage", 300000}};
        box.Package(package);
        sim::FlashFaults faults;
        faults.powerCutAfter = 0x1000;  // in the first write, after the backup
        sim::AddFlashFaults(box.root(), faults);
        WriteFile(sim::SettingsPath(box.root()), ReadFile(sim::SettingsPath(box.root())) + c.settings);
        sim::RunOptions run;
        run.uptimeSeconds = 100;
        EXPECT_EQ(box.Run({}, run).status, 137);
        const std::string backup = box.host("/volume1/upd@te/b@ckup");
        for (const sim::FisEntry &entry : before.Directory()) {
            SCOPED_TRACE(entry.name);
            const std::string copy = backup + "/mtd_" + entry.name;
            ASSERT_TRUE(fs::exists(copy));
            if (c.whole) {
                EXPECT_TRUE(ReadFile(copy) == before.Partition(entry.name));
            } else {
                EXPECT_EQ(fs::file_size(copy), 0u);
            }
        }
    }
}

}  // namespace
