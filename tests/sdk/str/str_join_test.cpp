// Joining into a caller-kept buffer: the text, how the buffer is reused or
// grown, and the failures with their log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/str.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

using ::testing::MatchesRegex;

// A join buffer the test owns; freed however the call went.
struct JoinBuf {
    char *buf = nullptr;
    int cb = 0;
    ~JoinBuf() { std::free(buf); }
};

TEST(StrJoin, Text)
{
    const struct {
        std::vector<const char *> items;
        const char *sep;
        const char *joined;
    } cases[] = {
        {{"a", nullptr, "b"}, ", ", "a, b"},  // a null item gets no separator
        {{"a"}, ",", "a"},
        {{nullptr, "a", nullptr}, ",", "a"},
        {{"a", "b", "c"}, "", "abc"},
        {{"", ""}, ",", ","},  // empty items still stand between separators
        {{"", "x"}, "", "x"},
        {{"user1", "user2", "admin"}, ",", "user1,user2,admin"},
        {{"\xc3\xa9", "\xc3\xbc"}, "\xe2\x80\xa2", "\xc3\xa9\xe2\x80\xa2\xc3\xbc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.joined);
        JoinBuf b;
        ASSERT_EQ(SLIBStrJoin(c.items.data(), static_cast<int>(c.items.size()), c.sep, &b.buf, &b.cb), 0);
        ASSERT_NE(b.buf, nullptr);
        EXPECT_STREQ(b.buf, c.joined);
        EXPECT_EQ(b.cb, static_cast<int>(std::strlen(c.joined)) + 1);  // a new buffer is just large enough
    }
}

TEST(StrJoin, CallerBufferIsKeptWhenLargeEnoughAndGrownOtherwise)
{
    const char *items[] = {"alpha", "beta"};  // "alpha,beta": 10 bytes and a zero
    const struct {
        int cbGiven;
        bool kept;
        int cbAfter;
    } cases[] = {
        {11, true, 11},   // exactly the text and its zero
        {64, true, 64},   // larger: stays as it is
        {10, false, 11},  // one byte short
        {1, false, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cbGiven);
        JoinBuf b;
        b.buf = static_cast<char *>(std::malloc(static_cast<size_t>(c.cbGiven)));
        ASSERT_NE(b.buf, nullptr);
        std::memset(b.buf, 'Z', static_cast<size_t>(c.cbGiven));
        b.cb = c.cbGiven;
        char *const given = b.buf;
        ASSERT_EQ(SLIBStrJoin(items, 2, ",", &b.buf, &b.cb), 0);
        EXPECT_STREQ(b.buf, "alpha,beta");
        EXPECT_EQ(b.cb, c.cbAfter);
        if (c.kept) {
            EXPECT_EQ(b.buf, given);
        }
        // The whole buffer is cleared, not only the part the text uses.
        EXPECT_EQ(std::string(b.buf, static_cast<size_t>(b.cb)),
                  "alpha,beta" + std::string(static_cast<size_t>(b.cb) - 10, '\0'));
    }
}

TEST(StrJoin, ReusedBufferAcrossCalls)
{
    JoinBuf b;
    const char *longer[] = {"a-long-first-item", "x"};
    const char *shorter[] = {"s", "t"};
    ASSERT_EQ(SLIBStrJoin(longer, 2, " ", &b.buf, &b.cb), 0);
    char *const first = b.buf;
    const int cbFirst = b.cb;
    ASSERT_EQ(SLIBStrJoin(shorter, 2, " ", &b.buf, &b.cb), 0);
    EXPECT_EQ(b.buf, first);
    EXPECT_EQ(b.cb, cbFirst);
    EXPECT_STREQ(b.buf, "s t");
}

TEST(StrJoin, ManyLongItems)
{
    const std::string item(4096, 'i');
    const std::vector<const char *> items(1000, item.c_str());
    JoinBuf b;
    ASSERT_EQ(SLIBStrJoin(items.data(), static_cast<int>(items.size()), "::", &b.buf, &b.cb), 0);
    const std::string joined(b.buf);
    EXPECT_EQ(joined.size(), 1000 * item.size() + 999 * 2);
    EXPECT_EQ(b.cb, static_cast<int>(joined.size()) + 1);
    EXPECT_EQ(joined.substr(item.size(), 2), "::");
    EXPECT_EQ(joined.substr(joined.size() - item.size() - 2, 2), "::");
}

// The failures: each returns -1 with its code, leaves a caller's buffer as it
// was, and writes its one log line.
TEST(StrJoin, RefusedArgumentsAreLogged)
{
    auto run = testsupport::CaptureSyslog([] {
        const char *items[] = {"a", "b"};
        const char *nothing[] = {nullptr, nullptr};
        const char *empties[] = {"", ""};
        char keep[8] = "kept";
        const struct {
            const char *const *items;
            int n;
            const char *sep;
            bool withBuf;
            int cb;
            unsigned int code;
        } cases[] = {
            {nullptr, 2, ",", false, 0, SLIB_ERR_BAD_PARAMETER},
            {items, 0, ",", false, 0, SLIB_ERR_BAD_PARAMETER},
            {items, -1, ",", false, 0, SLIB_ERR_BAD_PARAMETER},
            {items, 2, nullptr, false, 0, SLIB_ERR_BAD_PARAMETER},
            {items, 2, ",", true, 0, SLIB_ERR_BAD_PARAMETER},   // a buffer of no size
            {items, 2, ",", true, -8, SLIB_ERR_BAD_PARAMETER},
            {nothing, 2, ",", true, 8, SLIB_ERR_BAD_PARAMETER},  // nothing to join
            {empties, 2, "", true, 8, SLIB_ERR_BAD_PARAMETER},
        };
        int i = 0;
        for (const auto &c : cases) {
            ++i;
            char *buf = c.withBuf ? keep : nullptr;
            int cb = c.cb;
            if (SLIBStrJoin(c.items, c.n, c.sep, &buf, &cb) != -1 || SLIBErrGet() != c.code ||
                buf != (c.withBuf ? keep : nullptr) || cb != c.cb || std::strcmp(keep, "kept") != 0) {
                return i;  // the exit status names the failing case
            }
        }
        // No place to put the result at all.
        int cb = 0;
        char *buf = nullptr;
        if (SLIBStrJoin(items, 2, ",", nullptr, &cb) != -1 || SLIBStrJoin(items, 2, ",", &buf, nullptr) != -1) {
            return 100;
        }
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.messages.size(), 10u);
    for (size_t i = 0; i < run.messages.size(); ++i) {
        SCOPED_TRACE(i);
        const bool empty = i == 6 || i == 7;
        EXPECT_THAT(run.messages[i].text, MatchesRegex(empty ? "str_join:[0-9]+ The input array is empty!!"
                                                             : "str_join:[0-9]+ Bad parameters!!"));
        EXPECT_EQ(run.messages[i].priority & 7, LOG_ERR);
    }
}

TEST(StrJoin, OutOfMemoryIsLoggedAndLeavesNoStaleBuffer)
{
    auto run = testsupport::CaptureSyslog([] {
        const std::string item(1 << 20, 'm');
        // More than an int can count: refused before any allocation.
        const std::vector<const char *> huge(2100, item.c_str());
        char *buf = nullptr;
        int cb = 0;
        if (SLIBStrJoin(huge.data(), static_cast<int>(huge.size()), ",", &buf, &cb) != -1 ||
            SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY || buf != nullptr) {
            return 1;
        }
        testsupport::LimitAddressSpace(64u << 20);
        const std::vector<const char *> big(512, item.c_str());  // half a gigabyte
        if (SLIBStrJoin(big.data(), static_cast<int>(big.size()), ",", &buf, &cb) != -1 ||
            SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY || buf != nullptr) {
            return 2;
        }
        // A caller's buffer that cannot grow is released, and the caller is told.
        buf = static_cast<char *>(std::malloc(16));
        cb = 16;
        if (SLIBStrJoin(big.data(), static_cast<int>(big.size()), ",", &buf, &cb) != -1 ||
            SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY || buf != nullptr || cb != 0) {
            return 3;
        }
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.messages.size(), 3u);
    for (const auto &m : run.messages) {
        EXPECT_THAT(m.text, MatchesRegex("str_join:[0-9]+ Out of memory!!"));
        EXPECT_EQ(m.priority & 7, LOG_ERR);
    }
}

}  // namespace
