// The appliance's own programs in a root: sfdisk lists the partition tables
// the root was created with, get_key_value reads settings files. And the
// `appliance` command's help and the image names its package command takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "sim_test_util.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// One sfdisk case: the options the root is created with, the words after /sbin/sfdisk, and the
// exit status and exact output expected.
struct SfdiskCase {
    const char *name;
    sim::CreateOptions options;
    const char *args;
    int status;
    const char *expected;
};

// Options for a RAID root with the given number of member disks; every other option keeps its
// default.
sim::CreateOptions Raid(int disks)
{
    sim::CreateOptions o;
    o.raid.enabled = true;
    o.raid.disks = disks;
    return o;
}

// A disk layout in sectors: the size of partition 1, which starts at sector 63, then where
// partition 3 starts, then the disk's total. For example, Disk(1000, 1063, 5000) gives partition 1
// from 63 to 1062 and partition 3 from 1063 to 4999, 3937 sectors long.
sim::CreateOptions Disk(uint64_t part1, uint64_t part3Start, uint64_t total)
{
    sim::CreateOptions o;
    // The brace order matters: partition 1's size, then partition 3's start, then the total.
    o.disk = {part1, part3Start, total};
    return o;
}

TEST(Sfdisk, ListsThePartitionsOfTheRootsDisks)
{
    // The default disk holds a 530082-sector partition 1 from sector 63, swap up to 1333331, and
    // partition 3 to the disk's last sector. A missing partition exits 0 with no line, but a
    // missing disk exits 1. A RAID root names its disks sd* with type fd, so it has no hda.
    const SfdiskCase cases[] = {
        {"system partition", {}, "-l -uS -N1 /dev/hda", 0,
         "/dev/hda1          63     530144     530082  83  Linux\n"},
        {"swap", {}, "-l -uS -N2 /dev/hda", 0, "/dev/hda2      530145    1333331     803187  82  Linux swap / Solaris\n"},
        {"last partition runs to the end of the disk", {}, "-l -uS -N3 /dev/hda", 0,
         "/dev/hda3     1333332  312581807  311248476  83  Linux\n"},
        {"no such partition", {}, "-l -uS -N4 /dev/hda", 0, ""},
        {"whole table", {}, "-l -uS /dev/hda", 0,
         "/dev/hda1          63     530144     530082  83  Linux\n"
         "/dev/hda2      530145    1333331     803187  82  Linux swap / Solaris\n"
         "/dev/hda3     1333332  312581807  311248476  83  Linux\n"},
        {"no such disk", {}, "-l -uS -N1 /dev/sda", 1, "sfdisk: cannot open /dev/sda for reading\n"},
        {"old layout", Disk(273042, 1333331, 2000000), "-l -uS -N3 /dev/hda", 0,
         "/dev/hda3     1333331    1999999     666669  83  Linux\n"},
        // Partition 3 right after partition 1: no swap partition.
        {"no room for swap", Disk(1000, 1063, 5000), "-l -uS /dev/hda", 0,
         "/dev/hda1          63       1062       1000  83  Linux\n"
         "/dev/hda3        1063       4999       3937  83  Linux\n"},
        {"RAID member disk", Raid(3), "-l -uS -N1 /dev/sdc", 0,
         "/dev/sdc1          63     530144     530082  fd  Linux raid autodetect\n"},
        {"RAID device has no hda", Raid(2), "-l -uS -N1 /dev/hda", 1, "sfdisk: cannot open /dev/hda for reading\n"},
    };
    // Each case builds a fresh root, so one case's options never shape another's disks.
    for (const SfdiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root(c.options);
        // The "no such disk" rows expect sfdisk's error message in r.output, next to the status.
        const simtest::Result r = simtest::Inside(root, std::string("/sbin/sfdisk ") + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.expected);
    }
}

TEST(Sfdisk, EveryFieldFitsInTheLineTheUpdaterReads)
{
    // The updater reads at most 63 characters and needs the type and one
    // more field after it; the largest numbers a root allows must fit.
    ApplianceRoot root(Disk(2147483648ULL, 3000000000ULL, 4294967295ULL));
    // 4294967295 is the largest 32-bit sector count. Partition 3 starts well after partition 1
    // ends, so a swap partition fits between them and three lines are expected.
    const simtest::Result r = simtest::Inside(root, "/sbin/sfdisk -l -uS /dev/hda");
    std::istringstream lines(r.output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // Keeping only the first 63 characters copies the updater's read. A line that gets cut
        // before the type and the word after it fails the parse below.
        const std::string seen = line.substr(0, 63);
        std::istringstream fields(seen);
        std::string device, start, end, size, type, name;
        // The parse fails, and the line is reported, if fewer than six words survive the cut.
        EXPECT_TRUE(fields >> device >> start >> end >> size >> type >> name) << line;
    }
    EXPECT_EQ(count, 3);
}

TEST(GetKeyValue, PrintsTheValueWithoutQuotes)
{
    ApplianceRoot root;
    // Each line tests one matching rule. "aa" comes before "a", so a key must match whole. "a.b"
    // takes its dot literally, so "aXb" finds nothing. A line starting with '#' is skipped. A CR
    // before the newline is dropped. Spaces around the key and the value are trimmed. Only the
    // outer quotes are removed. The first of two equal keys wins, and a last line with no newline
    // still counts.
    WriteFile(root.host("/tmp/settings"),
              "aa=\"wrong key\"\n"
              "a=\"1\"\n"
              "plain=2\n"
              "  spaced  =  \"three words\"  \n"
              "empty=\"\"\n"
              "inner=\"x\"y\"\n"
              "eq=\"k=v\"\n"
              "a.b=\"dot\"\n"
              "#hidden=\"no\"\n"
              "dos=\"crlf\"\r\n"
              "twice=\"first\"\n"
              "twice=\"second\"\n"
              "last=\"no newline\"");
    const struct {
        const char *key;
        int status;
        const char *expected;
    } cases[] = {
        {"a", 0, "1\n"},
        {"plain", 0, "2\n"},
        {"spaced", 0, "three words\n"},
        {"empty", 0, "\n"},
        {"inner", 0, "x\"y\n"},
        {"eq", 0, "k=v\n"},
        {"a.b", 0, "dot\n"},
        {"aXb", 1, ""},
        {"hidden", 1, ""},
        {"dos", 0, "crlf\n"},
        {"twice", 0, "first\n"},
        {"last", 0, "no newline\n"},
        {"missing", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // The single quotes keep each key one word for the shell.
        const simtest::Result r = simtest::Inside(root, std::string("/bin/get_key_value /tmp/settings '") + c.key + "'");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.expected);
    }
    // A missing file gives status 1, the same as a missing key.
    EXPECT_EQ(simtest::Inside(root, "/bin/get_key_value /tmp/none a").status, 1);
    // Leaving out the key is a usage error, status 2.
    EXPECT_EQ(simtest::Inside(root, "/bin/get_key_value /tmp/settings").status, 2);
}

TEST(GetKeyValue, AnswersFromTheRootsDeviceSettings)
{
    ApplianceRoot plain;
    ApplianceRoot raid(Raid(2));
    // This defaults file is written when the root is made, from the root's options.
    const std::string ask = "/bin/get_key_value /etc.defaults/vemoinfo.conf supportraid";
    EXPECT_EQ(simtest::Inside(plain, ask).output, "no\n");
    EXPECT_EQ(simtest::Inside(raid, ask).output, "yes\n");
}

// Standard output and standard error are kept apart, so the tests can check which stream a usage
// went to.
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};

// Runs `appliance ARGS` from the folder cwd (ARGS as the shell reads them).
CommandResult Appliance(const std::string &cwd, const std::string &args)
{
    // The capture files live in their own temporary folder, so the folder the command runs in
    // stays empty unless the command itself writes there.
    testsupport::TempDir capture;
    // cwd is single-quoted, but args is not, so the shell splits args into words and handles their
    // quoting.
    const std::string command = "cd '" + cwd + "' && " + APPLIANCE_BIN + " " + args + " >" + capture.file("out") +
                                " 2>" + capture.file("err");
    const int status = std::system(command.c_str());
    // std::system returns a wait status. A command killed by a signal has no exit code and shows
    // as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(capture.file("out")), ReadFile(capture.file("err"))};
}

// Folders and files below dir, one a line, sorted.
std::string Tree(const std::string &dir)
{
    std::vector<std::string> paths;
    // Folders and files are both listed, each with its full path. An empty folder gives "".
    for (const auto &e : fs::recursive_directory_iterator(dir)) paths.push_back(e.path().string());
    // Sorting makes the text independent of the order the directory is walked in.
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto &p : paths) out += p + "\n";
    return out;
}

// Every command answers --help and -h, wherever among its own words, with
// its usage on standard output and nothing else done: no root or package
// named after the option, no run.
TEST(ApplianceCommand, EveryCommandAnswersHelp)
{
    // An empty working folder. A root or package named after the option would show up here.
    testsupport::TempDir dir;
    const ApplianceRoot root;
    // A snapshot of the root, to prove that no case changes it; the run case would otherwise leave
    // /tmp/ran inside.
    const std::string before = Tree(root.path());
    const struct {
        const char *command;
        const char *words;  // the option's place: "@"
    } cases[] = {
        {"create", "@"},
        {"create", "newroot @"},
        {"create", "newroot --model junior @ --build 3"},
        {"package", "@"},
        {"package", "pkg --unique m --build 3 @"},
        {"package", "pkg --image rd=1 @"},
        {"run", "@"},
        {"run", "ROOT @ -- /bin/sh -c 'echo ran > /tmp/ran'"},
        {"flash", "@"},
        {"flash", "ROOT @"},
    };
    for (const auto &c : cases) {
        for (const std::string option : {"--help", "-h"}) {
            std::string words = c.words;
            // Every pattern has exactly one '@', which becomes the option.
            words.replace(words.find('@'), 1, option);
            // ROOT becomes the real root's path, so run and flash see an existing root and still
            // must not touch it.
            if (const size_t at = words.find("ROOT"); at != std::string::npos) words.replace(at, 4, root.path());
            SCOPED_TRACE(std::string(c.command) + " " + words);
            const CommandResult r = Appliance(dir.path(), std::string(c.command) + " " + words);
            EXPECT_EQ(r.status, 0);
            EXPECT_THAT(r.out, StartsWith(std::string("usage: appliance ") + c.command + " "));
            EXPECT_EQ(r.err, "");
            // Nothing may be created in the working folder, such as a root or package named
            // "--help".
            EXPECT_EQ(Tree(dir.path()), "");
            EXPECT_EQ(Tree(root.path()), before);
        }
    }
    // The words after "--" are the program's.
    const CommandResult run = Appliance(dir.path(), "run " + root.path() + " -- /bin/echo --help -h");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "--help -h\n");
    // The command itself: every usage, on standard output.
    for (const char *option : {"--help", "-h"}) {
        // The option alone, with no command, asks for every command's usage.
        const CommandResult all = Appliance(dir.path(), option);
        EXPECT_EQ(all.status, 0);
        for (const char *command : {"create", "package", "run", "flash"}) {
            EXPECT_THAT(all.out, HasSubstr(std::string("usage: appliance ") + command + " "));
        }
    }
    // A usage error still goes to standard error.
    const CommandResult wrong = Appliance(dir.path(), "create");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_THAT(wrong.err, StartsWith("usage: appliance create "));
}

// `package --image NAME=SIZE` takes a partition of the layout or the image
// file the updater writes it from, and writes the file; a name that is
// neither (a file the updater would never read) is refused, nothing written.
TEST(ApplianceCommand, PackageImagesArePartitionsOrTheirFiles)
{
    const struct {
        const char *args;   // after the package folder
        const char *image;  // --image NAME
        const char *file;   // written; null: refused
    } cases[] = {
        {"--unique brimbox_powerpc_rs407", "rd.gz", "rd.bin"},
        {"--unique brimbox_powerpc_rs407", "rd.bin", "rd.bin"},
        {"--unique brimbox_powerpc_rs407", "RedBoot", "RedBoot.msys"},
        {"--unique brimbox_powerpc_rs407", "RedBoot.msys", "RedBoot.msys"},
        {"--unique brimbox_powerpc_rs407", "RedBoot Config", "RedBoot Config"},
        {"--unique brimbox_powerpc_rs407", "FIS Directory", "FIS Directory"},
        {"--unique brimbox_powerpc_rs407", "AllLib.tgz", "AllLib.tgz"},
        {"--unique brimbox_powerpc_rs407", "vemocfg", "vemocfg"},
        {"--unique brimbox_powerpc_ds409m --model msys", "rd.gz", "rd.bin"},
        // A junior identifier selects the junior layout, which has no
        // AllLib.tgz or vemocfg; --model says it for other identifiers.
        {"--unique brimbox_powerpc_ds107_junior", "rd.gz", "rd.bin"},
        {"--unique brimbox_powerpc_ds107_junior", "zImage", "zImage"},
        {"--unique brimbox_powerpc_ds107_junior", "AllLib.tgz", nullptr},
        {"--unique kestrane_powerpc_r55x+_1hd --model junior", "vemocfg", nullptr},
        {"--unique kestrane_powerpc_r55x+_1hd --model junior", "RedBoot", "RedBoot.msys"},
        {"--unique brimbox_powerpc_rs407", "rd", nullptr},
        {"--unique brimbox_powerpc_rs407", "rd.GZ", nullptr},
        {"--unique brimbox_powerpc_rs407", "hda1.tgz", nullptr},
        {"--unique brimbox_powerpc_rs407", "VERSION", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " --image " + c.image);
        // A fresh folder per case, so fs::exists(pkg) sees only this case's package.
        testsupport::TempDir dir;
        const std::string pkg = dir.file("pkg");
        // The quotes keep image names with spaces as one word. A size of "3k" gives 3072 bytes,
        // checked below.
        const CommandResult r = Appliance(
            dir.path(), "package " + pkg + " " + c.args + " --build 1201 --image '" + c.image + "=3k'");
        if (c.file == nullptr) {
            EXPECT_EQ(r.status, 2);
            EXPECT_THAT(r.err, StartsWith("appliance: package: --image " + std::string(c.image) +
                                          ": not a partition or image file of the "));
            // When an image is refused, not even the package folder is created.
            EXPECT_FALSE(fs::exists(pkg));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string version = pkg + "/VERSION\n";
        const std::string image = pkg + "/" + c.file + "\n";
        // The order depends on sorting: "VERSION" starts with uppercase 'V', so it sorts after
        // "AllLib.tgz" or "RedBoot.msys" but before "rd.bin" or "vemocfg".
        EXPECT_EQ(Tree(pkg), version < image ? version + image : image + version);
        const std::string bytes = ReadFile(pkg + "/" + c.file);
        EXPECT_EQ(bytes.size(), 3072u);
        // Each image file begins with a header line naming the file, the build and the offset 0.
        EXPECT_THAT(bytes, StartsWith(std::string(c.file) + " build 1201 @0x00000000\n"));
    }
    // The message names what the layout takes.
    testsupport::TempDir dir;
    // "x" is neither a partition nor an image file of the junior layout, so the message lists both
    // kinds.
    const CommandResult r = Appliance(dir.path(), "package " + dir.file("pkg") +
                                                      " --unique brimbox_powerpc_ds107_junior --build 2 --image x=1");
    EXPECT_EQ(r.err,
              "appliance: package: --image x: not a partition or image file of the junior layout (partitions "
              "RedBoot, zImage, rd.gz, vendor, RedBoot Config, FIS Directory; image files RedBoot.msys, zImage, "
              "rd.bin, vendor, RedBoot Config, FIS Directory)\n");
}

}  // namespace
