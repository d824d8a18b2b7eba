// VEMOLogSet and its companions through the public interface, inside a
// virtual appliance: the configuration file, the class table, the limits
// the configuration sets, and what goes into a record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "appliance_root.h"
#include "slib/err.h"
#include "slib/log.h"
#include "temp_dir.h"
#include "vemolog_test_support.h"

using logtest::Header;
using logtest::Outcome;
using logtest::RunIn;
using logtest::SizedRecord;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;
using ::testing::MatchesRegex;

namespace {

// The exact configuration written when none exists: a file and a size limit of 65536 for each of
// the seven log files, as tab-separated key/quoted-value lines.
const std::string kDefaultConf =
    "syslogfile\t=\t\"/var/log/vemosys.log\"\n"
    "syslogfilesize_MAX\t=\t\"65536\"\n"
    "manlogfile\t=\t\"/var/log/vemoman1.log\"\n"
    "manlogfilesize_MAX\t=\t\"65536\"\n"
    "connlogfile\t=\t\"/var/log/vemoconn.log\"\n"
    "connlogfilesize_MAX\t=\t\"65536\"\n"
    "bkplogfile\t=\t\"/var/log/vemobackup.log\"\n"
    "bkplogfilesize_MAX\t=\t\"65536\"\n"
    "copylogfile\t=\t\"/var/log/vemocopy.log\"\n"
    "copylogfilesize_MAX\t=\t\"65536\"\n"
    "netbkplogfile\t=\t\"/var/log/vemonetbkp.log\"\n"
    "netbkplogfilesize_MAX\t=\t\"65536\"\n"
    "surlogfile\t=\t\"/var/log/vemosur.log\"\n"
    "surlogfilesize_MAX\t=\t\"65536\"\n";

// Logged when a class other than the system classes reads the configuration.
const std::string kInfo = "user.info sdk_log_tests: VEMO : log file /etc/vemolog.conf opened\n";

std::string NotExisted(const std::string &file)
{
    return "user.err sdk_log_tests: VEMOLogChangeSize : logfile " + file + " not existed\n";
}

// The files under /var/log apart from the captured system log.
std::vector<std::string> LogFiles(const ApplianceRoot &root)
{
    std::vector<std::string> names;
    // messages is the captured system log inside the root, not one of the event logs.
    for (const auto &e : std::filesystem::directory_iterator(root.host("/var/log"))) {
        if (e.path().filename() != "messages") names.push_back(e.path().filename().string());
    }
    // Sorted so that ElementsAre does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(VemologSet, FirstEventWritesTheConfigurationAndARecord)
{
    ApplianceRoot root;
    // The write time is bracketed by the clock before and after the call, so it can be checked
    // without knowing it exactly.
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    EXPECT_EQ(RunIn(root,
                    [] {
                        ::setenv("USERNAME", "alice", 1);
                        // The null text must come out empty and the empty text as one space.
                        return Outcome(VEMOLogSet(VEMOLOG_CLASS_SYS, 2, 0x12345678, "t1", nullptr, "", "t4"));
                    }),
              "rc=0");
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));

    EXPECT_EQ(ReadFile(root.host("/etc/vemolog.conf")), kDefaultConf);
    const std::string log = ReadFile(root.host("/var/log/vemosys.log"));
    const logtest::Ring ring = logtest::WalkRing(log);
    ASSERT_EQ(ring.error, "");
    ASSERT_EQ(ring.records.size(), 1u);
    const std::uint32_t written = ring.records[0].time;
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    const std::string record =
        logtest::RecordBytes(2, written, 0x12345678, "sdk_log_tests", "alice", {"t1", "", " ", "t4"});
    // The file is the 16-byte header, whose offsets are 16 and the end of this one record,
    // followed by exactly that record.
    EXPECT_EQ(log, Header(16, 16 + record.size()) + record);
    EXPECT_EQ(logtest::ModeOf(root.host("/var/log/vemosys.log")), 0600);
    // A new file is reported missing before its first record; the system class logs no message
    // about opening the configuration.
    EXPECT_EQ(root.messages(), NotExisted("/var/log/vemosys.log"));
}

TEST(VemologSet, EachClassWritesItsOwnFile)
{
    const struct {
        int logClass;
        const char *file;
    } classes[] = {
        {1, "vemosys.log"},    {2, "vemosys.log"},  {3, "vemoconn.log"},   {5, "vemobackup.log"},
        {6, "vemocopy.log"},   {7, "vemonetbkp.log"}, {8, "vemosur.log"},
    };
    ApplianceRoot root;
    WriteFile(root.host("/etc/vemolog.conf"), kDefaultConf);
    const std::string outcomes = RunIn(root, [&] {
        std::string out;
        for (const auto &c : classes) {
            // Each event's code is its class number, so the records in each file show which calls
            // reached it.
            out += Outcome(VEMOLogSet(c.logClass, 1, static_cast<std::uint32_t>(c.logClass), "x", "y", "z", "w"));
            out += ";";
        }
        return out;
    });
    ASSERT_EQ(outcomes, "rc=0;rc=0;rc=0;rc=0;rc=0;rc=0;rc=0;");
    for (const auto &c : classes) {
        SCOPED_TRACE(c.logClass);
        const logtest::Ring ring = logtest::WalkRingFile(root.host(std::string("/var/log/") + c.file), 65536);
        ASSERT_EQ(ring.error, "");
        std::vector<std::uint32_t> codes;
        for (const auto &r : ring.records) codes.push_back(r.code);
        if (c.logClass <= 2) {
            EXPECT_THAT(codes, ::testing::ElementsAre(1u, 2u));  // class 2 shares the system log
        } else {
            EXPECT_THAT(codes, ::testing::ElementsAre(static_cast<std::uint32_t>(c.logClass)));
        }
    }
    EXPECT_THAT(LogFiles(root), ::testing::ElementsAre("vemobackup.log", "vemoconn.log", "vemocopy.log",
                                                       "vemonetbkp.log", "vemosur.log", "vemosys.log"));
    // Only the classes other than the system log say that they opened the
    // configuration; each file is reported missing before its first record.
    EXPECT_EQ(root.messages(), NotExisted("/var/log/vemosys.log") + kInfo + NotExisted("/var/log/vemoconn.log") +
                                   kInfo + NotExisted("/var/log/vemobackup.log") + kInfo +
                                   NotExisted("/var/log/vemocopy.log") + kInfo +
                                   NotExisted("/var/log/vemonetbkp.log") + kInfo +
                                   NotExisted("/var/log/vemosur.log"));
}

// Classes 0, 9 and -1 are logged as errors, while class 4, which is absent from the table, is
// refused without a message. In every case the result is -1 with 0x0D00, and neither the
// configuration nor any log is created.
TEST(VemologSet, ClassesOutsideTheTableAreRefused)
{
    const struct {
        int logClass;
        const char *messages;
    } cases[] = {
        {0, "user.err sdk_log_tests: logclass error!\n"},
        {9, "user.err sdk_log_tests: logclass error!\n"},
        {-1, "user.err sdk_log_tests: logclass error!\n"},
        {4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logClass);
        ApplianceRoot root;
        EXPECT_EQ(RunIn(root, [&] { return Outcome(VEMOLogSet(c.logClass, 1, 1, "a", "b", "c", "d")); }),
                  "rc=-1 err=0x0D00");
        EXPECT_EQ(root.messages(), c.messages);
        EXPECT_FALSE(std::filesystem::exists(root.host("/etc/vemolog.conf")));
        EXPECT_THAT(LogFiles(root), ::testing::IsEmpty());
    }
}

// Without a configuration the system log's first event may fill 128 KiB,
// although the configuration written then says 64 KiB; the next event
// shrinks the file to that.
TEST(VemologSet, MissingConfigurationUsesTheLargerSystemLimitOnce)
{
    ApplianceRoot root;
    std::string body;
    // 100 records of 1000 bytes give a file of 100016 bytes: over 65536 but under the 131072
    // allowed on the first event.
    for (int i = 0; i < 100; ++i) body += SizedRecord(1000, "old" + std::to_string(i));
    WriteFile(root.host("/var/log/vemosys.log"), Header(16, 16 + body.size()) + body);

    ASSERT_EQ(RunIn(root, [] { return Outcome(VEMOLogSet(1, 1, 1, "first", "", "", "")); }), "rc=0");
    logtest::Ring ring = logtest::WalkRingFile(root.host("/var/log/vemosys.log"), 131072);
    ASSERT_EQ(ring.error, "");
    ASSERT_EQ(ring.records.size(), 101u);  // appended behind the old records, nothing dropped
    // A head still at 16 means the ring did not wrap and no old record was dropped.
    EXPECT_EQ(ring.head, 16);
    EXPECT_EQ(ring.records.back().texts[0], "first");
    EXPECT_EQ(ReadFile(root.host("/etc/vemolog.conf")), kDefaultConf);

    // The configuration now exists, so its 65536 limit applies and the 100017-odd bytes are cut
    // down.
    ASSERT_EQ(RunIn(root, [] { return Outcome(VEMOLogSet(1, 1, 2, "second", "", "", "")); }), "rc=0");
    ring = logtest::WalkRingFile(root.host("/var/log/vemosys.log"), 65536);
    ASSERT_EQ(ring.error, "");
    ASSERT_GE(ring.records.size(), 2u);
    EXPECT_EQ(ring.records[ring.records.size() - 2].texts[0], "first");
    EXPECT_EQ(ring.records.back().texts[0], "second");
    // Neither event logs anything: the file already existed, and the system class does not report
    // opening the configuration.
    EXPECT_EQ(root.messages(), "");
}

// The other classes take 64 KiB when the configuration is missing, and do
// not say that they opened it.
TEST(VemologSet, MissingConfigurationGivesOtherClasses64KiB)
{
    ApplianceRoot root;
    std::string body;
    // 70 records of 1000 bytes make 70016 bytes, which exceeds the 64 KiB these classes get.
    for (int i = 0; i < 70; ++i) body += SizedRecord(1000, "old" + std::to_string(i));
    WriteFile(root.host("/var/log/vemoconn.log"), Header(16, 16 + body.size()) + body);
    ASSERT_EQ(RunIn(root, [] { return Outcome(VEMOLogSet(3, 1, 1, "first", "", "", "")); }), "rc=0");
    const logtest::Ring ring = logtest::WalkRingFile(root.host("/var/log/vemoconn.log"), 65536);
    ASSERT_EQ(ring.error, "");
    // Five characters are compared so that "old5." cannot match old50 to old59.
    EXPECT_EQ(ring.records.front().texts[0].substr(0, 5), "old5.");  // 5 dropped: 70016 - 65536 = 4480 bytes
    EXPECT_EQ(ring.records.back().texts[0], "first");
    EXPECT_EQ(ReadFile(root.host("/etc/vemolog.conf")), kDefaultConf);
    EXPECT_EQ(root.messages(), "");
}

TEST(VemologSet, ConfigurationChoosesFileAndLimit)
{
    ApplianceRoot root;
    // Unquoted values and spaces around "=" are accepted, and the key chooses both a custom file
    // and a 300-byte limit.
    WriteFile(root.host("/etc/vemolog.conf"), "connlogfile=\"/var/log/custom.log\"\nconnlogfilesize_MAX = 300\n");
    ASSERT_EQ(RunIn(root,
                    [] {
                        // Twenty events cannot fit in 300 bytes, so the ring has to wrap.
                        for (int i = 0; i < 20; ++i) {
                            const std::string n = std::to_string(i);
                            if (VEMOLogSet(3, 1, static_cast<std::uint32_t>(i), n.c_str(), "", "", "") != 0) {
                                return Outcome(-1);
                            }
                        }
                        return Outcome(0);
                    }),
              "rc=0");
    EXPECT_THAT(LogFiles(root), ::testing::ElementsAre("custom.log"));
    const logtest::Ring ring = logtest::WalkRingFile(root.host("/var/log/custom.log"), 300);
    ASSERT_EQ(ring.error, "");
    ASSERT_FALSE(ring.records.empty());
    EXPECT_EQ(ring.records.back().code, 19u);
    // A marker shows that the ring wrapped at least once.
    EXPECT_NE(ring.marker, -1);
}

// A limit in the configuration shrinks a larger file before the append; a
// missing limit key means the default without shrinking, so a larger file
// stays as large and the ring wraps inside it.
TEST(VemologSet, LimitKeyShrinksAndMissingKeyDoesNot)
{
    std::string body;
    for (int i = 0; i < 70; ++i) body += SizedRecord(1000, "old" + std::to_string(i));
    // 70016 bytes: over the 20000-byte limit of the first case and over the 65536 default of the
    // second.
    const std::string big = Header(16, 16 + body.size()) + body;
    const struct {
        const char *conf;
        std::int64_t largest;
        bool shrunk;
    } cases[] = {
        {"connlogfilesize_MAX=\"20000\"\n", 20000, true},
        // The record wraps to 16 behind a marker at the old end.
        {"connlogfile=/var/log/vemoconn.log\n", static_cast<std::int64_t>(big.size() + 2), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conf);
        ApplianceRoot root;
        WriteFile(root.host("/etc/vemolog.conf"), c.conf);
        WriteFile(root.host("/var/log/vemoconn.log"), big);
        ASSERT_EQ(RunIn(root, [] { return Outcome(VEMOLogSet(3, 1, 7, "new", "", "", "")); }), "rc=0");
        const std::string log = ReadFile(root.host("/var/log/vemoconn.log"));
        const logtest::Ring ring = logtest::WalkRing(log);
        ASSERT_EQ(ring.error, "");
        if (c.shrunk) {
            EXPECT_LE(static_cast<std::int64_t>(log.size()), c.largest);
            EXPECT_EQ(ring.marker, -1);
        } else {
            // The file grows by exactly two bytes, the marker at the old end, instead of being
            // shrunk.
            EXPECT_EQ(static_cast<std::int64_t>(log.size()), c.largest);
            EXPECT_EQ(ring.marker, static_cast<std::int64_t>(big.size()));
        }
        EXPECT_EQ(ring.records.back().texts[0], "new");
        // Only the configuration message is logged; the file existed, so it is not reported
        // missing.
        EXPECT_EQ(root.messages(), kInfo);
    }
}

TEST(VemologSet, UnreadableConfigurationValuesFailTheEvent)
{
    const struct {
        const char *title;
        const char *conf;
        const char *outcome;
        const char *messages;
    } cases[] = {
        {"path fills its field", "connlogfile=/var/log/0123456789abcdefgh.log\n", "rc=0", ""},
        {"path too long", "connlogfile=/var/log/0123456789abcdefghi.log\n", "rc=-1 err=0x0100",
         "(user.err sdk_log_tests: vemolog_class:[0-9]+ cannot read connlogfile of /etc/vemolog.conf, "
         "vemoerr=0x0100\n)"},
        {"size too long", "connlogfilesize_MAX=12345678901\n", "rc=-1 err=0x0100",
         "user.err sdk_log_tests: vemolog1:[0-9]+ cannot read connlogfilesize_MAX of /etc/vemolog.conf, "
         "vemoerr=0x0100\n"},
        {"size not a number", "connlogfilesize_MAX=many\n", "rc=-1 err=0x0D00",
         "user.err sdk_log_tests: VEMOLogChangeSize : logfile /var/log/vemoconn.log not existed\n"
         "user.err sdk_log_tests: vemolog1:[0-9]+ record of [0-9]+ bytes does not fit in /var/log/vemoconn.log of "
         "at most 0 bytes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ApplianceRoot root;
        WriteFile(root.host("/etc/vemolog.conf"), c.conf);
        EXPECT_EQ(RunIn(root, [] { return Outcome(VEMOLogSet(3, 1, 7, "x", "", "", "")); }), c.outcome);
        // Every case first logs that the configuration was opened; each case's pattern follows
        // that line.
        EXPECT_THAT(root.messages(), MatchesRegex("user.info sdk_log_tests: VEMO : log file /etc/vemolog.conf "
                                                  "opened\n" +
                                                  std::string(c.messages)));
    }
}

TEST(VemologSet, EventTooLongForItsRecordIsRefused)
{
    ApplianceRoot root;
    WriteFile(root.host("/etc/vemolog.conf"), kDefaultConf);
    EXPECT_EQ(RunIn(root,
                    [] {
                        // 70000 bytes of text alone exceed the 65535 a record can hold.
                        const std::string text(70000, 't');
                        return Outcome(VEMOLogSet(1, 1, 7, text.c_str(), "", "", ""));
                    }),
              "rc=-1 err=0x0D00");
    EXPECT_THAT(root.messages(), MatchesRegex("user.err sdk_log_tests: VEMOLogChangeSize : logfile "
                                              "/var/log/vemosys.log not existed\n"
                                              "user.err sdk_log_tests: vemolog1:[0-9]+ event 7 for "
                                              "/var/log/vemosys.log is longer than 65535 bytes, refused\n"));
    // The file is reported missing, yet the refused event creates no file.
    EXPECT_THAT(LogFiles(root), ::testing::IsEmpty());
}

TEST(VemologSetLogConf, WritesTheDefaults)
{
    ApplianceRoot root;
    // Sixteen unrelated lines are replaced entirely, not merged with the defaults.
    WriteFile(root.host("/etc/vemolog.conf"), "old=1\nold=2\nold=3\nold=4\nold=5\nold=6\nold=7\nold=8\n"
                                              "old=9\nold=10\nold=11\nold=12\nold=13\nold=14\nold=15\nold=16\n");
    EXPECT_EQ(RunIn(root, [] { return Outcome(VEMOLogSetLogConf()); }), "rc=0");
    EXPECT_EQ(ReadFile(root.host("/etc/vemolog.conf")), kDefaultConf);
}

TEST(VemologSetLogConf, FailuresAreReported)
{
    ApplianceRoot root;
    // A directory in place of the configuration file makes the write fail with 0x0900.
    std::filesystem::create_directory(root.host("/etc/vemolog.conf"));
    EXPECT_EQ(RunIn(root, [] { return Outcome(VEMOLogSetLogConf()); }), "rc=-1 err=0x0900");
    std::filesystem::remove(root.host("/etc/vemolog.conf"));

    // A line that cannot be written fails without a code of its own, and so
    // does the event that needed the configuration.
    EXPECT_EQ(RunIn(root,
                    [] {
                        ::signal(SIGXFSZ, SIG_IGN);
                        rlimit old{};
                        ::getrlimit(RLIMIT_FSIZE, &old);
                        // A file size limit of 0 makes every write of the configuration fail.
                        const rlimit none{0, old.rlim_max};
                        ::setrlimit(RLIMIT_FSIZE, &none);
                        // Because a failed line sets no code of its own, both calls report this
                        // preset code.
                        SLIBErrSetCode(SLIB_ERR_NOT_FOUND);
                        const std::string conf = Outcome(VEMOLogSetLogConf());
                        ::unlink("/etc/vemolog.conf");
                        const std::string event = Outcome(VEMOLogSet(1, 1, 1, "x", "", "", ""));
                        ::setrlimit(RLIMIT_FSIZE, &old);
                        return conf + " / " + event;
                    }),
              "rc=-1 err=0x2000 / rc=-1 err=0x2000");
    EXPECT_THAT(LogFiles(root), ::testing::IsEmpty());
    EXPECT_EQ(root.messages(), "");
}

TEST(VemologChangeSize, ShrinksTheClassesFile)
{
    ApplianceRoot root;
    WriteFile(root.host("/etc/vemolog.conf"), kDefaultConf);
    std::string body;
    // Ten records of 100 bytes behind the 16-byte header make 1016 bytes.
    for (int i = 0; i < 10; ++i) body += SizedRecord(100, "r" + std::to_string(i));
    WriteFile(root.host("/var/log/vemobackup.log"), Header(16, 16 + body.size()) + body);
    EXPECT_EQ(RunIn(root, [] { return Outcome(VEMOLogChangeSize(500, VEMOLOG_CLASS_BKP)); }), "rc=0");
    const logtest::Ring ring = logtest::WalkRingFile(root.host("/var/log/vemobackup.log"), 500);
    ASSERT_EQ(ring.error, "");
    // 16 + 4 × 100 = 416 fits in 500 but five records would need 516, so only the newest four, r6
    // to r9, remain.
    ASSERT_EQ(ring.records.size(), 4u);
    EXPECT_EQ(ring.records.front().texts[0].substr(0, 2), "r6");
    EXPECT_EQ(logtest::ModeOf(root.host("/var/log/vemobackup.log")), 0600);
    EXPECT_EQ(root.messages(), "");
}

TEST(VemologChangeSize, RefusesBadArguments)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        std::string out;
                        // Classes 0, 4 and 9 and the negative limit are each refused with 0x0D00
                        // and log nothing.
                        for (const auto &[limit, logClass] : {std::pair{100, 0}, {100, 4}, {100, 9}, {-1, 1}}) {
                            out += Outcome(VEMOLogChangeSize(limit, logClass)) + ";";
                        }
                        return out;
                    }),
              "rc=-1 err=0x0D00;rc=-1 err=0x0D00;rc=-1 err=0x0D00;rc=-1 err=0x0D00;");
    EXPECT_EQ(root.messages(), "");
}

TEST(VemologChangeSize, WithoutConfigurationUsesTheDefaultFile)
{
    ApplianceRoot root;
    // Without a configuration the surveillance class's default file is used: it is reported
    // missing, yet the call returns 0 and writes no configuration.
    EXPECT_EQ(RunIn(root, [] { return Outcome(VEMOLogChangeSize(100, VEMOLOG_CLASS_SUR)); }), "rc=0");
    EXPECT_EQ(root.messages(), NotExisted("/var/log/vemosur.log"));
    EXPECT_FALSE(std::filesystem::exists(root.host("/etc/vemolog.conf")));
}

}  // namespace
