// Appending records to a ring file: the exact layout, the wrap-around, the
// header checks, failed writes and the file lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "appliance_root.h"
#include "slib/err.h"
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
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using ::testing::MatchesRegex;

namespace {

const std::string kLog = "/var/log/t.log";
const Retry kFast{3, 10ms};

std::span<const unsigned char> Bytes(const std::string &s)
{
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

int Append(const std::string &record, std::int64_t limit, const Retry &retry = kFast)
{
    return AppendRecord(kLog, limit, Bytes(record), retry);
}

// "head=H tail=T marker=M A B ..." with the records named by their text 1.
std::string Describe(const logtest::Ring &ring)
{
    if (!ring.error.empty()) return "error: " + ring.error;
    std::string d = "head=" + std::to_string(ring.head) + " tail=" + std::to_string(ring.tail);
    if (ring.marker >= 0) d += " marker=" + std::to_string(ring.marker);
    for (const auto &r : ring.records) d += " " + r.texts[0].substr(0, r.texts[0].find('.'));
    return d;
}

// While it lives, a write past size bytes of any file fails with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t size)
    {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        const rlimit rl{size, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit old_{};
};

TEST(VemologAppend, NewFileHoldsHeaderAndRecordWithMode0600)
{
    ApplianceRoot root;
    const std::string record = logtest::RecordBytes(3, 1234567890, 0x11223344, "prog", "usr", {"a", "bc", " ", ""});
    EXPECT_EQ(RunIn(root, [&] { return Outcome(Append(record, 1000)); }), "rc=0");
    EXPECT_EQ(ReadFile(root.host(kLog)), Header(16, 16 + record.size()) + record);
    EXPECT_EQ(logtest::ModeOf(root.host(kLog)), 0600);
    EXPECT_EQ(root.messages(), "");
}

TEST(VemologAppend, ExistingFileIsGivenMode0600)
{
    ApplianceRoot root;
    WriteFile(root.host(kLog), "");
    ::chmod(root.host(kLog).c_str(), 0644);
    const std::string record = SizedRecord(30, "A");
    EXPECT_EQ(RunIn(root, [&] { return Outcome(Append(record, 1000)); }), "rc=0");
    EXPECT_EQ(ReadFile(root.host(kLog)), Header(16, 46) + record);
    EXPECT_EQ(logtest::ModeOf(root.host(kLog)), 0600);
}


// Each step appends one record of the given length and states the ring
// afterwards. The sequences pass through every way of making room.
struct Step {
    const char *name;
    unsigned length;
    const char *ring;
};

struct WrapCase {
    const char *title;
    std::int64_t limit;
    std::vector<Step> steps;
};

// The test lists name each case, not its bytes.
void PrintTo(const WrapCase &c, std::ostream *os)
{
    *os << c.title;
}

class VemologWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(VemologWrap, RingAfterEachAppend)
{
    const WrapCase &c = GetParam();
    ApplianceRoot root;
    for (const Step &step : c.steps) {
        SCOPED_TRACE(std::string("appending ") + step.name);
        ASSERT_EQ(RunIn(root, [&] { return Outcome(Append(SizedRecord(step.length, step.name), c.limit)); }),
                  "rc=0");
        EXPECT_EQ(Describe(logtest::WalkRingFile(root.host(kLog), c.limit)), step.ring);
    }
    EXPECT_EQ(root.messages(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, VemologWrap,
    ::testing::Values(
        // Equal records: the wrap drops until more than the record is free,
        // head comes to rest on the marker, then passes it.
        WrapCase{"equal",
                 138,
                 {{"A", 40, "head=16 tail=56 A"},
                  {"B", 40, "head=16 tail=96 A B"},
                  {"C", 40, "head=16 tail=136 A B C"},
                  {"D", 40, "head=96 tail=56 marker=136 C D"},
                  {"E", 40, "head=136 tail=96 marker=136 D E"},
                  {"F", 40, "head=16 tail=136 D E F"}}},
        // Mixed lengths: after head passes the marker the end of the file is
        // too short, so the tail wraps a second time and head starts again
        // behind the record at 16; once head lands on the new marker itself.
        WrapCase{"mixed",
                 138,
                 {{"A", 40, "head=16 tail=56 A"},
                  {"B", 40, "head=16 tail=96 A B"},
                  {"C", 40, "head=16 tail=136 A B C"},
                  {"D", 60, "head=96 tail=76 marker=136 C D"},
                  {"E", 30, "head=136 tail=106 marker=136 D E"},
                  {"F", 40, "head=76 tail=56 marker=106 E F"},
                  {"G", 25, "head=106 tail=81 marker=106 F G"},
                  {"H", 60, "head=81 tail=76 marker=81 H"},
                  {"I", 25, "head=16 tail=101 H I"}}},
        // A record longer than all the others together: every record goes
        // and the ring restarts at 16 instead of walking past the tail.
        WrapCase{"all dropped",
                 138,
                 {{"A", 30, "head=16 tail=46 A"},
                  {"B", 100, "head=16 tail=116 B"},
                  {"C", 30, "head=116 tail=46 marker=116 C"}}},
        // The largest record a limit takes, again and again.
        WrapCase{"fills the ring", 60, {{"A", 42, "head=16 tail=58 A"},
                  {"B", 42, "head=16 tail=58 B"},
                  {"C", 25, "head=58 tail=41 marker=58 C"},
                  {"D", 25, "head=16 tail=41 D"}}}),
    logtest::ByTitle<WrapCase>);

// Many appends of assorted lengths under several limits: after every append
// the ring walks cleanly, stays within its limit and holds the newest
// records, without a gap, in the order they were written.
TEST(VemologAppend, RingStaysSoundUnderManyAppendsAndLimits)
{
    ApplianceRoot root;
    for (std::int64_t limit : {60, 97, 257, 1000, 4096}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::string result = RunIn(root, [limit] {
            std::mt19937 rng(static_cast<unsigned>(limit));
            const unsigned longest = static_cast<unsigned>(std::min<std::int64_t>(limit - 18, 300));
            std::uniform_int_distribution<unsigned> length(24, longest);
            for (int i = 0; i < 150; ++i) {
                const std::string name = "r" + std::to_string(i);
                if (Append(SizedRecord(std::max<unsigned>(length(rng), 24 + name.size()), name), limit) != 0) {
                    return "append " + name + ": " + Outcome(-1);
                }
                const logtest::Ring ring = logtest::WalkRingFile(kLog, limit);
                if (!ring.error.empty()) return "after " + name + ": " + ring.error;
                if (ring.records.empty()) return "after " + name + ": no records";
                int expected = i - static_cast<int>(ring.records.size()) + 1;
                for (const auto &r : ring.records) {
                    const std::string want = "r" + std::to_string(expected++);
                    if (r.texts[0].substr(0, r.texts[0].find('.')) != want) {
                        return "after " + name + ": found " + r.texts[0] + " where " + want + " belongs";
                    }
                }
            }
            ::unlink(kLog.c_str());
            return std::string();
        });
        EXPECT_EQ(result, "");
    }
    EXPECT_EQ(root.messages(), "");
}

struct HeaderCase {
    const char *title;
    std::string before;
    std::string after;     // the file after appending SizedRecord(30, "N")
    std::string messages;  // regular expression
};

// The test lists name each case, not its bytes.
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.title;
}

class VemologHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(VemologHeader, FileIsRepairedAndTakesTheRecord)
{
    const HeaderCase &c = GetParam();
    ApplianceRoot root;
    WriteFile(root.host(kLog), c.before);
    EXPECT_EQ(RunIn(root, [] { return Outcome(Append(SizedRecord(30, "N"), 138)); }), "rc=0");
    EXPECT_EQ(ReadFile(root.host(kLog)), c.after);
    EXPECT_THAT(root.messages(), MatchesRegex(c.messages));
}

const std::string kRecA = SizedRecord(40, "A");
const std::string kRecN = SizedRecord(30, "N");
// 40 bytes whose length field says 5.
const std::string kDamaged = logtest::Be16(5) + std::string(38, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, VemologHeader,
    ::testing::Values(
        // Not a ring: magic, head and tail are written; bytes 4-7 are not.
        HeaderCase{"foreign", "XXXXabcd" + std::string(8, 'z'), "VEMOabcd" + logtest::Be32(16) + logtest::Be32(46) + kRecN, ""},
        HeaderCase{"empty", "", Header(16, 46) + kRecN, ""},
        // The magic alone: head and tail cannot be read and become 16.
        HeaderCase{"magic only", "VEMO", Header(16, 46) + kRecN, ""},
        // Head or tail pointing outside the file: nothing can be trusted.
        HeaderCase{"head outside", Header(500, 56) + kRecA, Header(16, 46) + kRecN + kRecA.substr(30),
                   "user.err sdk_log_tests: vemolog1:[0-9]+ /var/log/t.log: head 500 or tail 56 outside the file, "
                   "started afresh\n"},
        HeaderCase{"tail below 16", Header(16, 3) + kRecA, Header(16, 46) + kRecN + kRecA.substr(30),
                   "user.err sdk_log_tests: vemolog1:[0-9]+ /var/log/t.log: head 16 or tail 3 outside the file, "
                   "started afresh\n"},
        // A record length that cannot be right, met while making room.
        HeaderCase{"damaged record", Header(16, 136) + kDamaged + kRecA + kRecA,
                   Header(16, 46) + kRecN + kDamaged.substr(30) + kRecA + kRecA + std::string(2, '\0'),
                   "user.err sdk_log_tests: vemolog1:[0-9]+ /var/log/t.log: no record at offset 16, started "
                   "afresh\n"}),
    logtest::ByTitle<HeaderCase>);

// Head passes the wrap marker, the end of the file is too short, the tail
// wraps: the record at 16 that head must move behind is not a record.
TEST(VemologAppend, DamagedFirstRecordAfterTheWrapStartsTheRingAfresh)
{
    ApplianceRoot root;
    // Head on the marker at 136, tail at 106, the ring from 16 damaged.
    const std::string before = Header(136, 106) + kDamaged + kRecA + std::string(10, 'f') + std::string(30, 'g') +
                               std::string(2, '\0');
    WriteFile(root.host(kLog), before);
    const std::string record = SizedRecord(40, "N");
    EXPECT_EQ(RunIn(root, [&] { return Outcome(Append(record, 138)); }), "rc=0");
    std::string after = before;
    after.replace(8, 8, logtest::Be32(16) + logtest::Be32(56));
    after.replace(16, 40, record);
    after.replace(106, 2, std::string(2, '\0'));  // the marker written before the damage showed
    EXPECT_EQ(ReadFile(root.host(kLog)), after);
    EXPECT_THAT(root.messages(), MatchesRegex("user.err sdk_log_tests: sdk/vemolog1 : lline 150\n"
                                              "user.err sdk_log_tests: vemolog1:[0-9]+ /var/log/t.log: no record at "
                                              "offset 16, started afresh\n"));
}

// Each write of an append fails in turn (the file may not grow past a
// size); the append reports the write that failed and stops.
TEST(VemologAppend, FailedWritesAreReportedAndStopTheAppend)
{
    const std::string record = SizedRecord(30, "N");
    const struct {
        rlim_t fileSize;
        const char *messages;
    } cases[] = {
        {0, "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [4]\n"
            "user.err sdk_log_tests: sdk/vemolog1: line 99\n"},
        {4, "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [4]\n"
            "user.err sdk_log_tests: sdk/vemolog1: line 104\n"},
        {12, "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [4]\n"
             "user.err sdk_log_tests: sdk/vemolog1: line 110\n"},
        {16, "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [30]\n"
             "user.err sdk_log_tests: sdk/vemolog1 : line 335\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("file size limit " + std::to_string(c.fileSize));
        ApplianceRoot root;
        EXPECT_EQ(RunIn(root,
                        [&] {
                            FileSizeLimit limit(c.fileSize);
                            return Outcome(Append(record, 138));
                        }),
                  "rc=-1 err=0x0B00");
        EXPECT_EQ(root.messages(), c.messages);
        EXPECT_LE(ReadFile(root.host(kLog)).size(), c.fileSize);
    }
}

TEST(VemologAppend, FailedWrapMarkerLeavesTheRingAsItWas)
{
    ApplianceRoot root;
    ASSERT_EQ(RunIn(root,
                    [] {
                        for (const char *name : {"A", "B", "C"}) Append(SizedRecord(40, name), 138);
                        return std::string();
                    }),
              "");
    const std::string before = ReadFile(root.host(kLog));
    ASSERT_EQ(before.size(), 136u);
    EXPECT_EQ(RunIn(root,
                    [] {
                        FileSizeLimit limit(136);
                        return Outcome(Append(SizedRecord(40, "D"), 138));
                    }),
              "rc=-1 err=0x0B00");
    EXPECT_EQ(root.messages(),
              "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [2]\n"
              "user.err sdk_log_tests: sdk/vemolog1 : lline 349\n");
    EXPECT_EQ(ReadFile(root.host(kLog)), before);
}

TEST(VemologAppend, RecordThatCannotFitAnEmptyRingIsRefused)
{
    const struct {
        std::int64_t limit;
        unsigned length;
        bool fits;
    } cases[] = {
        {60, 42, true}, {60, 43, false}, {17, 24, false}, {0x20000, 0xFFFF, true}, {0x20000, 0x10000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", record " + std::to_string(c.length));
        ApplianceRoot root;
        const std::string record = logtest::Be16(c.length & 0xFFFF) + std::string(c.length - 2, 'r');
        const std::string outcome = RunIn(root, [&] { return Outcome(Append(record, c.limit)); });
        if (c.fits) {
            EXPECT_EQ(outcome, "rc=0");
            EXPECT_EQ(ReadFile(root.host(kLog)).size(), 16 + c.length);
            EXPECT_EQ(root.messages(), "");
        } else {
            EXPECT_EQ(outcome, "rc=-1 err=0x0D00");
            EXPECT_FALSE(std::filesystem::exists(root.host(kLog)));
            EXPECT_THAT(root.messages(),
                        MatchesRegex("user.err sdk_log_tests: vemolog1:[0-9]+ record of " + std::to_string(c.length) +
                                     " bytes does not fit in /var/log/t.log of at most " + std::to_string(c.limit) +
                                     " bytes\n"));
        }
    }
}

TEST(VemologAppend, FileThatCannotBeOpenedIsReportedAfterItsTries)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        const auto start = std::chrono::steady_clock::now();
                        const int rc = AppendRecord("/var/log/missing/t.log", 138, Bytes(SizedRecord(30, "N")),
                                                    Retry{3, 100ms});
                        const auto waited = std::chrono::steady_clock::now() - start;
                        return Outcome(rc) + (waited >= 200ms ? " waited" : " did not wait");
                    }),
              "rc=-1 err=0x0900 waited");
    EXPECT_EQ(root.messages(), "user.err sdk_log_tests: logfile /var/log/missing/t.log open error while writing!\n");
}

// A process of the appliance that holds the log file's lock until told to
// let go (or for a while), as another writer would.
class LockHolder {
public:
    explicit LockHolder(const std::string &path, std::chrono::milliseconds hold = 1h)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
            if (::write(ready[1], "x", 1) != 1) _exit(1);
            pollfd p{release_[0], POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(hold.count()));
            _exit(0);
        }
        ::close(release_[0]);
        char c;
        if (::read(ready[0], &c, 1) != 1) std::abort();
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder()
    {
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

TEST(VemologAppend, LockHeldByAnotherWriterFailsTheAppendWithoutWriting)
{
    ApplianceRoot root;
    ASSERT_EQ(RunIn(root, [] { return Outcome(Append(SizedRecord(40, "A"), 138)); }), "rc=0");
    const std::string before = ReadFile(root.host(kLog));
    EXPECT_EQ(RunIn(root,
                    [] {
                        LockHolder holder(kLog);
                        return Outcome(Append(SizedRecord(40, "B"), 138, Retry{3, 20ms}));
                    }),
              "rc=-1 err=0x0400");
    EXPECT_EQ(ReadFile(root.host(kLog)), before);
    EXPECT_THAT(root.messages(), MatchesRegex("user.err sdk_log_tests: vemolog1:[0-9]+ logfile /var/log/t.log stays "
                                              "locked by another writer, event dropped\n"));
}

// With the appliance's own timing (11 tries a second apart) an append
// outlasts a writer that keeps the lock for a few seconds.
TEST(VemologAppend, AppendWaitsForALockReleasedWithinItsTries)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        LockHolder holder(kLog, 2500ms);
                        const auto start = std::chrono::steady_clock::now();
                        const int rc = Append(SizedRecord(40, "A"), 138, Retry{});
                        const auto waited = std::chrono::steady_clock::now() - start;
                        return Outcome(rc) + (waited >= 2s && waited < 6s ? " waited" : " wrong wait");
                    }),
              "rc=0 waited");
    EXPECT_EQ(Describe(logtest::WalkRingFile(root.host(kLog), 138)), "head=16 tail=56 A");
    EXPECT_EQ(root.messages(), "");
}

// A writer that got the lock of a file which meanwhile was replaced by
// rename (as a shrink does) writes into the file that now has the name.
TEST(VemologAppend, WriterFollowsAFileReplacedWhileItWaited)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        int go[2];
                        if (::pipe(go) != 0) return std::string("pipe");
                        const pid_t replacer = ::fork();
                        if (replacer == 0) {
                            const int fd = ::open(kLog.c_str(), O_RDWR | O_CREAT, 0600);
                            ::flock(fd, LOCK_EX);
                            if (::write(go[1], "x", 1) != 1) _exit(1);
                            ::usleep(200000);
                            const std::string fresh = Header(16, 16);
                            const int nfd = ::open("/var/log/t.new", O_WRONLY | O_CREAT, 0600);
                            if (::write(nfd, fresh.data(), fresh.size()) != 16) _exit(1);
                            ::close(nfd);
                            ::rename("/var/log/t.new", kLog.c_str());
                            _exit(0);  // the lock of the old file goes with the process
                        }
                        char c;
                        if (::read(go[0], &c, 1) != 1) return std::string("sync");
                        const int rc = Append(SizedRecord(40, "A"), 138, Retry{50, 20ms});
                        ::waitpid(replacer, nullptr, 0);
                        return Outcome(rc);
                    }),
              "rc=0");
    EXPECT_EQ(Describe(logtest::WalkRingFile(root.host(kLog), 138)), "head=16 tail=56 A");
    EXPECT_EQ(root.messages(), "");
}

}  // namespace
