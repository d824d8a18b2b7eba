// Plain text logs, the byte writer of the event logs, and the local date.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "appliance_root.h"
#include "slib/err.h"
#include "slib/log.h"
#include "temp_dir.h"
#include "vemolog_internal.h"
#include "vemolog_test_support.h"

using logtest::Outcome;
using logtest::RunIn;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The expected text shows how the appends add up: each call adds its text and one newline. An
// empty text therefore leaves a blank line, and a text that already ends in a newline gets a
// second one. A path that does not exist yet is created by the call.
TEST(ErrorLogSet, AppendsTheTextAndANewline)
{
    TempDir dir;
    const std::string path = dir.file("errors.log");
    WriteFile(path, "before\n");
    EXPECT_EQ(SLIBErrorLogSet(path.c_str(), "first"), 0);
    EXPECT_EQ(SLIBErrorLogSet(path.c_str(), ""), 0);
    EXPECT_EQ(SLIBErrorLogSet(path.c_str(), "a\tb %s\n"), 0);  // unchanged, no formatting
    EXPECT_EQ(ReadFile(path), "before\nfirst\n\na\tb %s\n\n");
    EXPECT_EQ(SLIBErrorLogSet(dir.file("new.log").c_str(), "x"), 0);
    EXPECT_EQ(ReadFile(dir.file("new.log")), "x\n");
}

TEST(ErrorLogSet, Failures)
{
    TempDir dir;
    const struct {
        const char *title;
        std::string path;
        const char *text;
        unsigned code;
    } cases[] = {
        {"no path", "", "x", SLIB_ERR_BAD_PARAMETER},
        {"no text", dir.file("a.log"), nullptr, SLIB_ERR_BAD_PARAMETER},
        {"directory", dir.path(), "x", SLIB_ERR_OPEN},
        {"missing directory", dir.file("none/a.log"), "x", SLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // The code is reset before every case, so the code read afterwards is the one this call
        // set.
        SLIBErrSetCode(SLIB_ERR_NONE);
        // An empty path in the table stands for a null pointer.
        EXPECT_EQ(SLIBErrorLogSet(c.path.empty() ? nullptr : c.path.c_str(), c.text), -1);
        EXPECT_EQ(SLIBErrGet(), c.code);
    }
    // The null-text case must be refused before anything is opened, so a.log never appears.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.log")));
}

// The file may not grow: the line cannot be written or flushed.
TEST(ErrorLogSet, WriteFailureIsReported)
{
    ApplianceRoot root;
    WriteFile(root.host("/tmp/errors.log"), "kept\n");
    EXPECT_EQ(RunIn(root,
                    [] {
                        ::signal(SIGXFSZ, SIG_IGN);
                        rlimit old{};
                        ::getrlimit(RLIMIT_FSIZE, &old);
                        // The file already holds "kept\n", which is five bytes. With a limit of
                        // five, not one byte of "more" can be added, and because SIGXFSZ is
                        // ignored the write fails with an error instead of ending the process.
                        const rlimit full{5, old.rlim_max};
                        ::setrlimit(RLIMIT_FSIZE, &full);
                        const std::string outcome = Outcome(SLIBErrorLogSet("/tmp/errors.log", "more"));
                        ::setrlimit(RLIMIT_FSIZE, &old);
                        return outcome;
                    }),
              "rc=-1 err=0x0B00");
    // The failed append leaves the existing five bytes as they were.
    EXPECT_EQ(ReadFile(root.host("/tmp/errors.log")), "kept\n");
}

// Clearing truncates the file but keeps it in place. A null path, a missing directory and a path
// that is a directory all return 0.
TEST(ErrorLogClear, EmptiesTheFileOrQuietlyDoesNothing)
{
    TempDir dir;
    const std::string path = dir.file("errors.log");
    WriteFile(path, "one\ntwo\n");
    EXPECT_EQ(SLIBErrorLogClear(path.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(path), "");
    // Nothing to clear is no failure.
    EXPECT_EQ(SLIBErrorLogClear(nullptr), 0);
    EXPECT_EQ(SLIBErrorLogClear(dir.file("none/errors.log").c_str()), 0);
    EXPECT_EQ(SLIBErrorLogClear(dir.path().c_str()), 0);
}

// The writer neither seeks nor appends. Here the five bytes, including the NUL, go out whole, and
// a count of 0 writes nothing and returns 0. After the seek to offset 1, the single "Z" overwrites
// "b", so "ab\0cd" becomes "aZ\0cd".
TEST(VemologWriteByte, WritesEveryByteAtTheCurrentOffset)
{
    TempDir dir;
    const std::string path = dir.file("bytes");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes("ab\0cd", 5);
    EXPECT_EQ(VEMOLogWriteByte(fd, bytes.data(), 5), 5);
    EXPECT_EQ(VEMOLogWriteByte(fd, "xyz", 0), 0);
    ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
    EXPECT_EQ(VEMOLogWriteByte(fd, "Z", 1), 1);
    ::close(fd);
    EXPECT_EQ(ReadFile(path), std::string("aZ\0cd", 5));
}

TEST(VemologWriteByte, FailureIsLoggedWithTheCount)
{
    ApplianceRoot root;
    WriteFile(root.host("/tmp/ro"), "");
    EXPECT_EQ(RunIn(root,
                    [] {
                        // The descriptor is read-only, so the write inside VEMOLogWriteByte fails,
                        // and the logged line carries the requested count of 3.
                        const int fd = ::open("/tmp/ro", O_RDONLY | O_CLOEXEC);
                        const std::string outcome = Outcome(VEMOLogWriteByte(fd, "abc", 3));
                        ::close(fd);
                        return outcome;
                    }),
              "rc=-1 err=0x0B00");
    EXPECT_EQ(root.messages(), "user.err sdk_log_tests: VEMOLogWriteByte(): write() error!, input count is [3]\n");
}

TEST(VemologWriteByte, RefusesBadArguments)
{
    // A negative count and a null buffer are each refused with a bad-parameter code.
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(VEMOLogWriteByte(1, "abc", -1), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_BAD_PARAMETER));
    SLIBErrSetCode(SLIB_ERR_NONE);
    EXPECT_EQ(VEMOLogWriteByte(1, nullptr, 3), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_BAD_PARAMETER));
}

// A moment given in UTC, seen in zones east and west of it: the fields are
// the local date, month counted from 1, year in four digits.
TEST(TimeDate, LocalFieldsOfAMomentInFixedZones)
{
    // timegm reads the fields as UTC, with the year counted from 1900 and the month from 0.
    // SLIBTIMEDATE instead holds the full year and a month counted from 1.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        return ::timegm(&tm);
    };
    // In a POSIX zone string a minus sign means east of UTC. "XST-2" turns 05:08:09 UTC into
    // 07:08:09. "XST-5:30" moves 20:00 on 31 December 1999 to 01:30 on 1 January 2000. "XST10",
    // ten hours west, turns 03:00:59 on 1 March 2024 into 17:00:59 on the leap day. The last
    // moment is the largest value a signed 32-bit time_t can hold.
    const struct {
        const char *zone;
        std::time_t moment;
        SLIBTIMEDATE local;
    } cases[] = {
        {"XST-2", utc(2008, 3, 5, 5, 8, 9), {2008, 3, 5, 7, 8, 9}},
        {"UTC0", utc(2008, 3, 5, 7, 8, 9), {2008, 3, 5, 7, 8, 9}},
        {"XST-5:30", utc(1999, 12, 31, 20, 0, 0), {2000, 1, 1, 1, 30, 0}},
        {"XST10", utc(2024, 3, 1, 3, 0, 59), {2024, 2, 29, 17, 0, 59}},
        {"XST-1", utc(2038, 1, 19, 3, 14, 7), {2038, 1, 19, 4, 14, 7}},
    };
    ApplianceRoot root;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        // TZ is set inside the run, one zone per run.
        const std::string got = RunIn(root, [&] {
            ::setenv("TZ", c.zone, 1);
            SLIBTIMEDATE out{};
            if (!slib_vemolog::TimeDateFrom(c.moment, out)) return std::string("failed");
            return std::to_string(out.year) + "-" + std::to_string(out.month) + "-" + std::to_string(out.day) + " " +
                   std::to_string(out.hour) + ":" + std::to_string(out.minute) + ":" + std::to_string(out.second);
        });
        const SLIBTIMEDATE &l = c.local;
        EXPECT_EQ(got, std::to_string(l.year) + "-" + std::to_string(l.month) + "-" + std::to_string(l.day) + " " +
                           std::to_string(l.hour) + ":" + std::to_string(l.minute) + ":" + std::to_string(l.second));
    }
}

// The current time in a zone 5:30 east of UTC agrees with the clock.
TEST(TimeDate, NowInAFixedZone)
{
    ApplianceRoot root;
    EXPECT_EQ(RunIn(root,
                    [] {
                        ::setenv("TZ", "XST-5:30", 1);
                        // If the clock moves to a new second between the two readings, the result
                        // cannot be compared, so the check is tried again, up to three times.
                        for (int attempt = 0; attempt < 3; ++attempt) {
                            const std::time_t before = std::time(nullptr);
                            SLIBTIMEDATE now{};
                            if (SLIBTimeDateGet(&now) != 0) return Outcome(-1);
                            if (std::time(nullptr) != before) continue;  // a second passed meanwhile
                            // Adding 5 h 30 min and reading the result as UTC gives the expected
                            // local fields without any zone lookup: 18:00 UTC gives 23:30.
                            const std::time_t shifted = before + 5 * 3600 + 30 * 60;
                            std::tm want{};
                            ::gmtime_r(&shifted, &want);
                            const bool same = now.year == want.tm_year + 1900 && now.month == want.tm_mon + 1 &&
                                              now.day == want.tm_mday && now.hour == want.tm_hour &&
                                              now.minute == want.tm_min && now.second == want.tm_sec;
                            return std::string(same ? "same" : "different");
                        }
                        // Only reached when every try straddled a second boundary.
                        return std::string("clock too busy");
                    }),
              "same");
}

TEST(TimeDate, NullOutputIsRefused)
{
    SLIBErrSetCode(SLIB_ERR_NONE);
    // A null output pointer is refused with -1 and the bad-parameter code.
    EXPECT_EQ(SLIBTimeDateGet(nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_BAD_PARAMETER));
}

}  // namespace
