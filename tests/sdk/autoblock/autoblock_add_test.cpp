// VEMOAutoBlockIPAdd in virtual appliances: "/etc/vemoIPs.deny" byte for
// byte after additions (one record per address, expired records and holes
// dropped, big-endian times and network-order addresses), refusals that
// leave the list alone, the system event of each addition, concurrent
// adders in real processes, and the durable replacement seen in the call
// log of a started program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "autoblock_test_support.h"
#include "sandbox.h"
#include "slib/autoblock.h"
#include "slib/err.h"
#include "slib/log.h"

namespace fs = std::filesystem;
using abtest::Entries;
using abtest::Entry;
using abtest::Record;
using logtest::Outcome;
using logtest::RunIn;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// The list's path inside the appliance; root.host gives the matching path on the host, where the
// test reads and writes it.
constexpr const char *kList = "/etc/vemoIPs.deny";
// Seconds in a day, so that with autoblock_expriedday="1" a record stamped t0 - kDay is exactly at
// its expiry and t0 - 2 * kDay is past it.
constexpr std::uint32_t kDay = 86400;

// Whole seconds since the epoch, cut to the 32 bits of a record's time; taken before and after a
// call, it bounds the time the call stamps.
std::uint32_t Now()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// The fixture's settings plus the rules' lines.
void SetRules(const ApplianceRoot &root, const std::string &lines)
{
    // Rewrites the whole settings file, so no rule line from an earlier case survives; callers
    // pass the rule lines spelled as the library reads them, e.g. autoblock_expriedday.
    WriteFile(root.host("/etc/vemoinfo.conf"), "company=\"Brimbox\"\nhostname=\"brimbox\"\n" + lines);
}

// The system log without the event log's note of its first record.
std::string Messages(const ApplianceRoot &root)
{
    // Drops only the note the event log writes when it has no file yet, so a successful first
    // addition leaves "" while any other system message still fails the comparison.
    return std::regex_replace(root.messages(), std::regex(".*VEMOLogChangeSize : logfile .* not existed\n"), "");
}

// Runs the addition inside under a restrictive umask (the list must be
// 0666 whatever the caller's mask).
std::string Add(const ApplianceRoot &root, const char *addr)
{
    // The result is Outcome's text: "rc=0" on success, "rc=-1 err=..." on a refusal; under umask
    // 077 a mode taken from the caller's mask would be 0600, not the 0666 the tests expect.
    return RunIn(root, [addr] {
        ::umask(077);
        return Outcome(VEMOAutoBlockIPAdd(addr));
    });
}

// One row of the table: the expiry rule, the list before, the address added and the records
// expected to stay ahead of the new one.
struct AddCase {
    const char *title;
    // Written as autoblock_expriedday; 0 keeps records of any age.
    int expireDays;
    // The list before (null: no file), from the time the test started.
    std::function<std::string(std::uint32_t t0)> before;
    const char *addr;
    // The records expected to stay, in order, before the new one.
    std::function<std::string(std::uint32_t t0)> kept;
};

std::string ManyRecords(std::uint32_t t0, int n, int skip = -1)
{
    std::string bytes;
    for (int i = 0; i < n; ++i) {
        if (i == skip) continue;
        const std::string addr = "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                                 std::to_string(i % 250 + 1);
        // Times of t0 - 1000 to t0 - 994 stay under a day old, so with expiry 0 or 1 none drops
        // and only the re-added address leaves.
        bytes += Record(t0 - 1000 + static_cast<std::uint32_t>(i % 7), addr.c_str());
    }
    return bytes;
}

TEST(AutoBlockAdd, KeepsOneRecordPerAddressAndDropsWhatIsNoLongerBlocked)
{
    // Each case adds one address; kept is what must precede the new record, which always comes
    // last.
    const AddCase cases[] = {
        {"a missing list", 0, nullptr, "10.0.0.5", [](std::uint32_t) { return std::string(); }},
        {"an empty list", 0, [](std::uint32_t) { return std::string(); }, "10.0.0.5",
         [](std::uint32_t) { return std::string(); }},
        {"the same address again", 0,
         [](std::uint32_t t0) { return Record(t0 - 100, "10.0.0.5") + Record(t0 - 50, "10.0.0.6"); }, "10.0.0.5",
         [](std::uint32_t t0) { return Record(t0 - 50, "10.0.0.6"); }},
        {"expiry 1 day drops a block of two days ago", 1,
         [](std::uint32_t t0) { return Record(t0 - 2 * kDay, "10.0.0.7") + Record(t0 - 3600, "10.0.0.6"); },
         "10.0.0.5", [](std::uint32_t t0) { return Record(t0 - 3600, "10.0.0.6"); }},
        {"expiry 0 drops nothing", 0,
         [](std::uint32_t t0) { return Record(t0 - 2 * kDay, "10.0.0.7") + Record(t0 - 3600, "10.0.0.6"); },
         "10.0.0.5",
         [](std::uint32_t t0) { return Record(t0 - 2 * kDay, "10.0.0.7") + Record(t0 - 3600, "10.0.0.6"); }},
        {"a block of exactly the expiry is over", 1, [](std::uint32_t t0) { return Record(t0 - kDay, "10.0.0.7"); },
         "10.0.0.5", [](std::uint32_t) { return std::string(); }},
        {"expiry 3 days keeps a block of two days ago", 3,
         [](std::uint32_t t0) { return Record(t0 - 2 * kDay, "10.0.0.7"); }, "10.0.0.5",
         [](std::uint32_t t0) { return Record(t0 - 2 * kDay, "10.0.0.7"); }},
        {"holes are dropped", 0,
         [](std::uint32_t t0) {
             // A zero time and a zero address are both holes; each is dropped while the live
             // record between them stays.
             return Record(0, "10.0.0.7") + Record(t0 - 5, "0.0.0.0") + Record(t0 - 5, "10.0.0.6");
         },
         "10.0.0.5", [](std::uint32_t t0) { return Record(t0 - 5, "10.0.0.6"); }},
        {"a torn last record is not a record", 0,
         [](std::uint32_t t0) { return Record(t0 - 5, "10.0.0.6") + std::string("\x01\x02\x03", 3); }, "10.0.0.5",
         [](std::uint32_t t0) { return Record(t0 - 5, "10.0.0.6"); }},
        {"addresses with high bytes", 0, [](std::uint32_t t0) { return Record(t0 - 5, "223.254.128.1"); },
         "192.168.200.254", [](std::uint32_t t0) { return Record(t0 - 5, "223.254.128.1"); }},
        {"140,000 records, the address in the second window", 0,
         [](std::uint32_t t0) { return ManyRecords(t0, 140000); }, "10.2.40.1",
         [](std::uint32_t t0) { return ManyRecords(t0, 140000, 135000); }},
    };
    // Every case gets a fresh appliance, so no list, rule or event log carries over.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        SetRules(root, "autoblock_expriedday=\"" + std::to_string(c.expireDays) + "\"\n");
        // t0 is taken before the list is built, so the records' ages and the lower bound of the
        // new time share one reference.
        const std::uint32_t t0 = Now();
        if (c.before) WriteFile(root.host(kList), c.before(t0));
        EXPECT_EQ(Add(root, c.addr), "rc=0");
        const std::uint32_t t1 = Now();

        const std::string bytes = ReadFile(root.host(kList));
        const std::string kept = c.kept(t0);
        // Each record is 8 bytes, so the file must be the kept bytes plus exactly one new record;
        // asserting the size first keeps the substr calls below in range.
        ASSERT_EQ(bytes.size(), kept.size() + 8);
        // On a mismatch the decoded entries are printed instead of raw bytes.
        EXPECT_TRUE(bytes.compare(0, kept.size(), kept) == 0) << abtest::Show(Entries(bytes.substr(0, kept.size())));
        // The new record is decoded from the tail, so its time can be bounded.
        const Entry added = Entries(bytes.substr(kept.size())).at(0);
        EXPECT_EQ(added.addr, c.addr);
        EXPECT_GE(added.time, t0);
        EXPECT_LE(added.time, t1);
        // Re-encoding the decoded time and the address checks the byte order of both fields.
        EXPECT_EQ(bytes.substr(kept.size()), Record(added.time, c.addr));
        // 0666 whatever umask the caller had set.
        EXPECT_EQ(logtest::ModeOf(root.host(kList)), 0666);
        // No temporary copy of the list may be left behind.
        EXPECT_THAT(abtest::TempFiles(root, "/etc", "vemoIPs\\.deny"), ::testing::IsEmpty());
        // A successful addition logs nothing beyond the filtered note.
        EXPECT_EQ(Messages(root), "");
    }
}

// Each refusal comes before the list is touched, and no event is logged.
TEST(AutoBlockAdd, RefusesWhatIsNotAnAddressAndLeavesTheListAlone)
{
    const struct {
        const char *addr;
        const char *outcome;
    } cases[] = {
        {nullptr, "rc=-1 err=0x0D00"},       {"", "rc=-1 err=0x1000"},
        {"10.0.0", "rc=-1 err=0x1000"},      {"10.0.0.256", "rc=-1 err=0x1000"},
        {"10.0.0.5 ", "rc=-1 err=0x1000"},   {"host.example", "rc=-1 err=0x1000"},
        {"::ffff:10.0.0.5", "rc=-1 err=0x1000"},
    };
    // One appliance for all cases: each refusal must leave the list byte for byte, so every case
    // starts from the same list.
    ApplianceRoot root;
    const std::string list = Record(Now() - 10, "10.0.0.6");
    WriteFile(root.host(kList), list);
    for (const auto &c : cases) {
        // SCOPED_TRACE cannot take a null pointer, hence the "null" text.
        SCOPED_TRACE(c.addr != nullptr ? c.addr : "null");
        EXPECT_EQ(Add(root, c.addr), c.outcome);
        EXPECT_EQ(ReadFile(root.host(kList)), list);
    }
    // A refusal writes no event, so the event log is never even created.
    EXPECT_FALSE(fs::exists(root.host("/var/log/vemosys.log")));
    EXPECT_THAT(abtest::TempFiles(root, "/etc", "vemoIPs\\.deny"), ::testing::IsEmpty());
}

TEST(AutoBlockAdd, FailsWithoutTheSettingsAndLeavesTheListAlone)
{
    ApplianceRoot root;
    // Without the settings the expiry rule cannot be read, and the addition stops with 0x0900
    // before touching the list.
    fs::remove(root.host("/etc/vemoinfo.conf"));
    const std::string list = Record(Now() - 10, "10.0.0.6");
    WriteFile(root.host(kList), list);
    EXPECT_EQ(Add(root, "10.0.0.5"), "rc=-1 err=0x0900");
    EXPECT_EQ(ReadFile(root.host(kList)), list);
    EXPECT_THAT(root.messages(),
                HasSubstr("autoblock_ip_add:"));
    EXPECT_THAT(root.messages(),
                HasSubstr("Fail to get original auto block configuration from /etc/vemoinfo.conf, vemoerr=[0x0900]"));
    // No event is written for the failed addition.
    EXPECT_FALSE(fs::exists(root.host("/var/log/vemosys.log")));
}

// A file of that name belongs to someone else: the addition writes a
// temporary file of its own.
TEST(AutoBlockAdd, LeavesAFileAtTheOldFixedTemporaryNameAlone)
{
    ApplianceRoot root;
    // A file at the fixed name must survive both the write and the rename of the new list.
    WriteFile(root.host("/etc/vemoIPs.deny.tmp"), "keep");
    EXPECT_EQ(Add(root, "10.0.0.5"), "rc=0");
    EXPECT_EQ(ReadFile(root.host("/etc/vemoIPs.deny.tmp")), "keep");
    // One entry shows the addition succeeded through a temporary name of its own.
    EXPECT_EQ(Entries(ReadFile(root.host(kList))).size(), 1u);
}

TEST(AutoBlockAdd, WritesASystemEventPerAddition)
{
    ApplianceRoot root;
    const std::uint32_t t0 = Now();
    // Two additions in one process, so the events can be matched to the list records in order.
    EXPECT_EQ(RunIn(root,
                    [] {
                        std::string out = Outcome(VEMOAutoBlockIPAdd("10.0.0.5"));
                        return out + " " + Outcome(VEMOAutoBlockIPAdd("192.168.0.7"));
                    }),
              "rc=0 rc=0");
    const std::uint32_t t1 = Now();
    const logtest::Ring ring = logtest::WalkRingFile(root.host("/var/log/vemosys.log"));
    ASSERT_EQ(ring.error, "");
    // Exactly one event per addition, in the order of the calls.
    ASSERT_EQ(ring.records.size(), 2u);
    const std::vector<Entry> list = Entries(ReadFile(root.host(kList)));
    ASSERT_EQ(list.size(), 2u);
    // ctime's form: weekday, month, day (blank-padded), time, year.
    const std::regex timeText(R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                              R"([ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4})");
    const char *addrs[] = {"10.0.0.5", "192.168.0.7"};
    for (size_t i = 0; i < 2; ++i) {
        const logtest::Record &r = ring.records[i];
        // Every event of an addition carries this code, level and program name.
        EXPECT_EQ(r.code, 0x12A00003u);
        EXPECT_EQ(r.level, 2u);
        EXPECT_EQ(r.program, "sdk_autoblock_tests");
        EXPECT_EQ(r.texts[0], addrs[i]);
        // texts[1] matches ctime's form without its trailing newline.
        EXPECT_TRUE(std::regex_match(r.texts[1], timeText)) << r.texts[1];
        EXPECT_EQ(r.texts[2], "");
        EXPECT_EQ(r.texts[3], "");
        EXPECT_GE(r.time, t0);
        EXPECT_LE(r.time, t1);
        // The text is the block's own time, in local time.
        const time_t blocked = list[i].time;
        // ctime_r needs a buffer of at least 26 bytes; 32 leaves room.
        char expected[32];
        ASSERT_NE(::ctime_r(&blocked, expected), nullptr);
        // The event's text lacks ctime_r's trailing newline, so one is appended before comparing.
        EXPECT_EQ(r.texts[1] + "\n", expected);
    }
}

// Several processes add at once, released together: every address of
// every process is in the list once, and so is the one they all add.
TEST(AutoBlockAdd, ConcurrentAddersInRealProcessesLoseNothing)
{
    constexpr int kAdders = 4;
    constexpr int kEach = 6;
    ApplianceRoot root;
    const std::string result = RunIn(root, [] {
        int gate[2];
        // A pipe nobody writes to serves as a gate: every adder blocks on it until all write ends
        // are closed.
        if (::pipe(gate) != 0) return std::string("pipe failed");
        std::vector<pid_t> adders;
        for (int a = 0; a < kAdders; ++a) {
            const pid_t pid = ::fork();
            if (pid < 0) return std::string("fork failed");
            // The child closes its copy of the write end, or its own read would never see end of
            // file.
            if (pid == 0) {
                ::close(gate[1]);
                char c;
                // Every adder waits here until the gate is closed.
                if (::read(gate[0], &c, 1) != 0) ::_exit(3);
                int failed = 0;
                for (int i = 0; i < kEach; ++i) {
                    // Addresses 10.(a+1).0.(i+1) are distinct across all adders, so any lost
                    // update shows as a missing entry.
                    const std::string addr = "10." + std::to_string(a + 1) + ".0." + std::to_string(i + 1);
                    if (VEMOAutoBlockIPAdd(addr.c_str()) != 0) ++failed;
                    if (i == kEach / 2 && VEMOAutoBlockIPAdd("10.99.0.1") != 0) ++failed;
                }
                ::_exit(failed == 0 ? 0 : 1);
            }
            adders.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        std::string statuses;
        for (const pid_t pid : adders) {
            int status = 0;
            if (::waitpid(pid, &status, 0) != pid) return std::string("wait failed");
            // An exit status, or 128 plus the signal number for a killed adder.
            statuses += std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + " ";
        }
        return statuses;
    });
    EXPECT_EQ(result, "0 0 0 0 ");

    std::multiset<std::string> got;
    for (const Entry &e : Entries(ReadFile(root.host(kList)))) got.insert(e.addr);
    std::multiset<std::string> expected{"10.99.0.1"};
    for (int a = 0; a < kAdders; ++a) {
        for (int i = 0; i < kEach; ++i) expected.insert("10." + std::to_string(a + 1) + ".0." + std::to_string(i + 1));
    }
    EXPECT_EQ(got, expected);
    EXPECT_THAT(abtest::TempFiles(root, "/etc", "vemoIPs\\.deny"), ::testing::IsEmpty());
    const logtest::Ring ring = logtest::WalkRingFile(root.host("/var/log/vemosys.log"));
    EXPECT_EQ(ring.error, "");
    // Every call logs one event, repeats included: 4 * (6 + 1) = 28.
    EXPECT_EQ(ring.records.size(), static_cast<size_t>(kAdders * (kEach + 1)));
}

// Run as a program of the appliance, the addition's fsyncs are in the call
// log: the new list is synced under its temporary name, then its folder
// once it has the list's name, all before the event is written.
TEST(AutoBlockAdd, ReplacesTheListDurably)
{
    ApplianceRoot root;
    abtest::Install(root, AUTOBLOCK_PROBE, "/bin/autoblock_probe");
    WriteFile(root.host(kList), Record(Now() - 10, "10.0.0.6"));
    // An empty call log, so calls[0] is the probe's first recorded call.
    WriteFile(root.host("/.vemosim/calls"), "");
    // Run through sh so the probe's output lands in a file inside the root.
    EXPECT_EQ(sim::RunProgram(root.path(), {"/bin/sh", "-c", "/bin/autoblock_probe add 10.0.0.5 > /tmp/.out"}), 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/.out")), "rc=0\n");
    std::vector<std::string> calls;
    std::istringstream in(ReadFile(root.host("/.vemosim/calls")));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    ASSERT_GE(calls.size(), 2u);
    // The temporary name is the list's name plus a six-character suffix, synced before the rename.
    EXPECT_TRUE(std::regex_match(calls[0],
                                 std::regex(R"(autoblock_probe: fsync file /etc/vemoIPs\.deny\.[A-Za-z0-9]{6} = 0)")))
        << calls[0];
    // The folder is synced after the rename, making the new name durable.
    EXPECT_EQ(calls[1], "autoblock_probe: fsync dir /etc = 0");
    // The old record and the new one.
    EXPECT_EQ(Entries(ReadFile(root.host(kList))).size(), 2u);
}

}  // namespace
