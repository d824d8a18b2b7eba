// The appliance's own programs in a root: sfdisk lists the partition tables
// the root was created with, get_key_value reads settings files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "sim_test_util.h"

using testsupport::ApplianceRoot;
using testsupport::WriteFile;

namespace {

struct SfdiskCase {
    const char *name;
    sim::CreateOptions options;
    const char *args;
    int status;
    const char *expected;
};

sim::CreateOptions Raid(int disks)
{
    sim::CreateOptions o;
    o.raid.enabled = true;
    o.raid.disks = disks;
    return o;
}

sim::CreateOptions Disk(uint64_t part1, uint64_t part3Start, uint64_t total)
{
    sim::CreateOptions o;
    o.disk = {part1, part3Start, total};
    return o;
}

TEST(Sfdisk, ListsThePartitionsOfTheRootsDisks)
{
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
    for (const SfdiskCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root(c.options);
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
    const simtest::Result r = simtest::Inside(root, "/sbin/sfdisk -l -uS /dev/hda");
    std::istringstream lines(r.output);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const std::string seen = line.substr(0, 63);
        std::istringstream fields(seen);
        std::string device, start, end, size, type, name;
        EXPECT_TRUE(fields >> device >> start >> end >> size >> type >> name) << line;
    }
    EXPECT_EQ(count, 3);
}

TEST(GetKeyValue, PrintsTheValueWithoutQuotes)
{
    ApplianceRoot root;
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
        const simtest::Result r = simtest::Inside(root, std::string("/bin/get_key_value /tmp/settings '") + c.key + "'");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.expected);
    }
    EXPECT_EQ(simtest::Inside(root, "/bin/get_key_value /tmp/none a").status, 1);
    EXPECT_EQ(simtest::Inside(root, "/bin/get_key_value /tmp/settings").status, 2);
}

TEST(GetKeyValue, AnswersFromTheRootsDeviceSettings)
{
    ApplianceRoot plain;
    ApplianceRoot raid(Raid(2));
    const std::string ask = "/bin/get_key_value /etc.defaults/vemoinfo.conf supportraid";
    EXPECT_EQ(simtest::Inside(plain, ask).output, "no\n");
    EXPECT_EQ(simtest::Inside(raid, ask).output, "yes\n");
}

}  // namespace
