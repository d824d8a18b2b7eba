// Shrinking a ring file: which records stay, the fresh layout, records of
// any length, the wrap, failures and the temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "appliance_root.h"
#include "slib/err.h"
#include "slib/log.h"
#include "temp_dir.h"
#include "vemolog_internal.h"
#include "vemolog_test_support.h"

using namespace std::chrono_literals;
using logtest::Header;
using logtest::Outcome;
using logtest::RunIn;
using logtest::SizedRecord;
using slib_vemolog::AppendRecord;
using slib_vemolog::Retry;
using slib_vemolog::ShrinkFile;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using ::testing::MatchesRegex;

namespace {

// Resolved inside the sandbox that RunIn enters, so it names a file under each test's own
// appliance root.
const std::string kLog = "/var/log/t.log";
const Retry kFast{3, 10ms};

// Returns AppendRecord's code unchanged; every caller here treats only 0 as success.
int Append(const std::string &record, std::int64_t limit)
{
    return AppendRecord(kLog, limit,
                        {reinterpret_cast<const unsigned char *>(record.data()), record.size()}, kFast);
}

// Appends SizedRecord(length, name) for each "name:length" in turn.
std::string Fill(std::int64_t limit, const std::vector<std::pair<std::string, unsigned>> &records)
{
    // Stops at the first failing append and reports its name with Outcome(-1), which reads the
    // error code that call left; an empty result means every record went in.
    for (const auto &[name, length] : records) {
        if (Append(SizedRecord(length, name), limit) != 0) return "append " + name + ": " + Outcome(-1);
    }
    return "";
}

std::vector<std::string> Names(const logtest::Ring &ring)
{
    std::vector<std::string> names;
    // SizedRecord pads a name with dots, so the part before the first dot is the name, e.g. "A..."
    // gives "A". With no dot, find gives npos and the whole text is taken.
    for (const auto &r : ring.records) names.push_back(r.texts[0].substr(0, r.texts[0].find('.')));
    return names;
}

// Files of the log's directory other than the log and the captured syslog.
std::vector<std::string> Leftovers(const ApplianceRoot &root)
{
    std::vector<std::string> names;
    // A temporary file left behind by a shrink would show up here.
    for (const auto &e : std::filesystem::directory_iterator(root.host("/var/log"))) {
        const std::string name = e.path().filename().string();
        if (name != "t.log" && name != "messages") names.push_back(name);
    }
    return names;
}

// ringLimit is the limit the records are appended under, and shrinkTo is the limit passed to
// ShrinkFile. kept lists the names expected to survive, oldest first.
struct ShrinkCase {
    const char *title;
    std::int64_t ringLimit;
    std::vector<std::pair<std::string, unsigned>> records;
    std::int64_t shrinkTo;
    std::vector<std::string> kept;
};

// The test lists name each case, not its bytes.
void PrintTo(const ShrinkCase &c, std::ostream *os)
{
    *os << c.title;
}

class VemologShrink : public ::testing::TestWithParam<ShrinkCase> {};

// The oldest records go until the bytes dropped make up the excess; the rest
// is copied, in order, into a fresh ring that starts at 16.
TEST_P(VemologShrink, NewestRecordsStayInOrderInAFreshRing)
{
    // The expected file is built from the bytes written before the shrink, so the check holds
    // whatever wrap state Fill produced.
    const ShrinkCase &c = GetParam();
    ApplianceRoot root;
    ASSERT_EQ(RunIn(root, [&] { return Fill(c.ringLimit, c.records); }), "");
    const std::string before = ReadFile(root.host(kLog));
    const logtest::Ring ring = logtest::WalkRing(before);
    ASSERT_EQ(ring.error, "");
    ::chmod(root.host(kLog).c_str(), 0644);

    EXPECT_EQ(RunIn(root, [&] { return Outcome(ShrinkFile(kLog, c.shrinkTo, kFast)); }), "rc=0");

    // A fresh ring has its head at 16. Its tail is filled in below once the kept records are
    // appended.
    std::string expected = Header(16, 16);
    for (const auto &name : c.kept) {
        for (const auto &r : ring.records) {
            if (r.texts[0].substr(0, r.texts[0].find('.')) == name) expected += before.substr(r.offset, r.length);
        }
    }
    // The tail of an unwrapped ring is the end of its last record, which is the file size. For
    // example, keeping B and C of 40 bytes each gives 16 + 80 = 96.
    expected.replace(12, 4, logtest::Be32(static_cast<std::uint32_t>(expected.size())));
    const std::string after = ReadFile(root.host(kLog));
    EXPECT_EQ(after, expected);
    // The result is never below the 16-byte header, even when the limit is 0.
    EXPECT_LE(static_cast<std::int64_t>(after.size()), c.shrinkTo < 16 ? 16 : c.shrinkTo);
    EXPECT_EQ(Names(logtest::WalkRing(after)), c.kept);
    // The file was set to 0644 before the shrink, so 0600 shows that the log was replaced by a
    // file with its own mode.
    EXPECT_EQ(logtest::ModeOf(root.host(kLog)), 0600);
    EXPECT_THAT(Leftovers(root), ::testing::IsEmpty());
    EXPECT_EQ(root.messages(), "");
}


// Five 40-byte records under a limit of 218 fill 16-216; F and G wrap, so
// the ring reads D E | F G with the marker at 216.
const std::vector<std::pair<std::string, unsigned>> kWrapped = {
    {"A", 40}, {"B", 40}, {"C", 40}, {"D", 40}, {"E", 40}, {"F", 40}, {"G", 40}};

// The unwrapped cases hold 16 + 3 × 40 = 136 bytes. A limit of 96 drops exactly A's 40 bytes,
// while 95 needs 41, so B goes too. For the long records, 16 + 1596 = 1612 against 1500 drops only
// A, leaving 1312 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, VemologShrink,
    ::testing::Values(
        ShrinkCase{"one record over", 138, {{"A", 40}, {"B", 40}, {"C", 40}}, 100, {"B", "C"}},
        ShrinkCase{"excess is a record exactly", 138, {{"A", 40}, {"B", 40}, {"C", 40}}, 96, {"B", "C"}},
        ShrinkCase{"one byte over a record", 138, {{"A", 40}, {"B", 40}, {"C", 40}}, 95, {"C"}},
        ShrinkCase{"everything", 138, {{"A", 40}, {"B", 40}, {"C", 40}}, 16, {}},
        ShrinkCase{"below the header", 138, {{"A", 40}, {"B", 40}, {"C", 40}}, 0, {}},
        ShrinkCase{"wrapped, kept across the marker", 218, kWrapped, 180, {"E", "F", "G"}},
        ShrinkCase{"wrapped, kept after the marker", 218, kWrapped, 100, {"G"}},
        ShrinkCase{"wrapped, kept before and at the marker", 218, kWrapped, 217, {"E", "F", "G"}},
        // Records longer than 255 bytes are copied whole like any other.
        ShrinkCase{"long records", 2000, {{"A", 300}, {"B", 40}, {"C", 1000}, {"D", 256}}, 1500, {"B", "C", "D"}}),
    logtest::ByTitle<ShrinkCase>);

// The 136-byte file is at or under every limit tried, including exactly 136.
TEST(VemologShrinkFile, FileWithinTheLimitIsLeftAlone)
{
    ApplianceRoot root;
    ASSERT_EQ(RunIn(root, [] { return Fill(138, {{"A", 40}, {"B", 40}, {"C", 40}}); }), "");
    ::chmod(root.host(kLog).c_str(), 0644);
    struct stat before{};
    ::stat(root.host(kLog).c_str(), &before);
    const std::string bytes = ReadFile(root.host(kLog));
    for (std::int64_t limit : {136, 137, 100000}) {
        EXPECT_EQ(RunIn(root, [&] { return Outcome(ShrinkFile(kLog, limit, kFast)); }), "rc=0");
    }
    struct stat after{};
    ::stat(root.host(kLog).c_str(), &after);
    // The same inode together with the unchanged 0644 mode shows that the file was neither
    // rewritten nor replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(logtest::ModeOf(root.host(kLog)), 0644);
    EXPECT_EQ(ReadFile(root.host(kLog)), bytes);
    EXPECT_EQ(root.messages(), "");
}

TEST(VemologShrinkFile, MissingFileIsReportedAndSucceeds)
{
    ApplianceRoot root;
    // A missing log is not an error for the caller. The only trace is a syslog line, and no file
    // is created.
    EXPECT_EQ(RunIn(root, [] { return Outcome(ShrinkFile(kLog, 100, kFast)); }), "rc=0");
    EXPECT_FALSE(std::filesystem::exists(root.host(kLog)));
    EXPECT_EQ(root.messages(), "user.err sdk_log_tests: VEMOLogChangeSize : logfile /var/log/t.log not existed\n");
}

TEST(VemologShrinkFile, NegativeLimitIsRefused)
{
    ApplianceRoot root;
    // The refusal returns -1 with an error code and writes nothing to syslog.
    EXPECT_EQ(RunIn(root, [] { return Outcome(ShrinkFile(kLog, -1, kFast)); }), "rc=-1 err=0x0D00");
    EXPECT_EQ(root.messages(), "");
}

// The copy may not grow past 16 bytes: the first record cannot be written.
// The log file stays as it was and no temporary file is left behind.
TEST(VemologShrinkFile, FailedCopyLeavesTheFileAndRemovesTheTemporary)
{
    const struct {
        const char *title;
        std::int64_t ringLimit;
        std::vector<std::pair<std::string, unsigned>> records;
        std::int64_t shrinkTo;
        const char *message;
    } cases[] = {
        {"unwrapped", 138, {{"A", 40}, {"B", 40}, {"C", 40}}, 100, "sdk/vemolog1 : line 162"},
        {"wrapped", 218, kWrapped, 180, "sdk/vemolog1 : line 533"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        ASSERT_EQ(RunIn(root, [&] { return Fill(c.ringLimit, c.records); }), "");
        const std::string before = ReadFile(root.host(kLog));
        EXPECT_EQ(RunIn(root,
                        [&] {
                            ::signal(SIGXFSZ, SIG_IGN);
                            // Ignoring SIGXFSZ makes a write past the file size limit fail with an
                            // error instead of killing the process.
                            rlimit old{};
                            ::getrlimit(RLIMIT_FSIZE, &old);
                            // At 16 bytes the temporary ring holds its header, but the first
                            // 40-byte record cannot be written.
                            const rlimit small{16, old.rlim_max};
                            ::setrlimit(RLIMIT_FSIZE, &small);
                            const int rc = ShrinkFile(kLog, c.shrinkTo, kFast);
                            ::setrlimit(RLIMIT_FSIZE, &old);
                            return Outcome(rc);
                        }),
                  "rc=-1 err=0x0B00");
        // The original log stays byte for byte as it was.
        EXPECT_EQ(ReadFile(root.host(kLog)), before);
        EXPECT_THAT(Leftovers(root), ::testing::IsEmpty());
        EXPECT_EQ(root.messages(), "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [40]\n"
                                   "user.err sdk_log_tests: " +
                                       std::string(c.message) + "\n");
    }
}

// A file that cannot be walked keeps the records before the damage; one
// that is no ring at all becomes an empty ring.
TEST(VemologShrinkFile, DamagedFileKeepsWhatCanBeRead)
{
    const std::string a = SizedRecord(40, "A");
    const std::string b = SizedRecord(40, "B");
    // A length of 7 is below the 24-byte record header, so this 40-byte block stops the walk.
    const std::string bad = logtest::Be16(7) + std::string(38, 'x');
    const struct {
        const char *title;
        std::string before;
        std::int64_t shrinkTo;
        std::string after;
        const char *messages;
    } cases[] = {
        {"bad record", Header(16, 176) + a + b + bad + a, 150, Header(16, 56) + b,
         "user.err sdk_log_tests: vemolog_shrink:[0-9]+ /var/log/t.log: no record at offset 96, the records after "
         "it are lost\n"},
        {"head outside", Header(900, 56) + a + b, 60, Header(16, 16),
         "user.err sdk_log_tests: vemolog_shrink:[0-9]+ /var/log/t.log: head 900 or tail 56 outside the file\n"},
        {"no ring", std::string(100, 'z'), 60, Header(16, 16),
         "user.err sdk_log_tests: vemolog_shrink:[0-9]+ /var/log/t.log is no event log, shrunk to an empty one\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host(kLog), c.before);
        EXPECT_EQ(RunIn(root, [&] { return Outcome(ShrinkFile(kLog, c.shrinkTo, kFast)); }), "rc=0");
        EXPECT_EQ(ReadFile(root.host(kLog)), c.after);
        EXPECT_THAT(root.messages(), MatchesRegex(c.messages));
    }
}

// Appends and shrinks mixed at random under several limits: after each
// operation the ring walks cleanly and holds a gap-free run of the newest
// records, whatever the wrap state was when it was shrunk.
TEST(VemologShrinkFile, RingStaysSoundUnderAppendsAndShrinks)
{
    ApplianceRoot root;
    // One root serves every limit; the log is unlinked at the end of each run so the next limit
    // starts without a file.
    for (std::int64_t limit : {80, 300, 2048}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        EXPECT_EQ(RunIn(root,
                        [limit] {
                            // The seed comes from the limit, so each run is repeatable.
                            std::mt19937 rng(static_cast<unsigned>(limit) * 7);
                            // A record at offset 16 must leave 2 bytes for a wrap marker within
                            // the limit. For a limit of 80 that gives 80 − 16 − 2 = 62.
                            const unsigned longest = static_cast<unsigned>(std::min<std::int64_t>(limit - 18, 400));
                            // The names run up to "r159" (160 appends in 200 steps), and 24 + 4 =
                            // 28 keeps every record at its drawn length.
                            std::uniform_int_distribution<unsigned> length(28, longest);
                            std::uniform_int_distribution<std::int64_t> shrinkTo(0, limit);
                            int next = 0;
                            for (int step = 0; step < 200; ++step) {
                                std::string what;
                                // Every fifth step is a shrink to a limit between 0 and the ring
                                // limit, inclusive.
                                if (step % 5 == 4) {
                                    const std::int64_t to = shrinkTo(rng);
                                    what = "shrink to " + std::to_string(to);
                                    if (ShrinkFile(kLog, to, kFast) != 0) return what + ": " + Outcome(-1);
                                } else {
                                    const std::string name = "r" + std::to_string(next++);
                                    what = "append " + name;
                                    if (Append(SizedRecord(length(rng), name), limit) != 0) {
                                        return what + ": " + Outcome(-1);
                                    }
                                }
                                // Passing the limit also checks that the file never grew past it.
                                const logtest::Ring ring = logtest::WalkRingFile(kLog, limit);
                                if (!ring.error.empty()) return "after " + what + ": " + ring.error;
                                const auto names = Names(ring);
                                // The kept records must end with the last one appended and have no
                                // gaps, so the oldest must be r(next − count).
                                int expected = next - static_cast<int>(names.size());
                                for (const auto &name : names) {
                                    if (name != "r" + std::to_string(expected++)) {
                                        return "after " + what + ": " + name + " out of order";
                                    }
                                }
                            }
                            ::unlink(kLog.c_str());
                            return std::string();
                        }),
                  "");
    }
    EXPECT_EQ(root.messages(), "");
}

}  // namespace
