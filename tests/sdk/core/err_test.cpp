// Error state, grow-only buffers and resize-or-free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "slib/err.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

TEST(ErrState, SetRecordsCodeFileAndLine)
{
    SLIBErrSet(SLIB_ERR_OPEN, "file_get_key_value", 42);
    EXPECT_EQ(SLIBErrGet(), 0x0900u);
    EXPECT_STREQ(SLIBErrFileGet(), "file_get_key_value");
    EXPECT_EQ(SLIBErrLineGet(), 42);
}

TEST(ErrState, SetCodeClearsLocation)
{
    SLIBErrSet(SLIB_ERR_OPEN, "x", 7);
    SLIBErrSetCode(SLIB_ERR_BAD_PARAMETER);
    EXPECT_EQ(SLIBErrGet(), 0x0D00u);
    EXPECT_EQ(SLIBErrFileGet(), nullptr);
    EXPECT_EQ(SLIBErrLineGet(), 0);
}

TEST(ErrState, SuccessDoesNotClearCode)
{
    SLIBErrSetCode(SLIB_ERR_OPEN);
    void *buf = nullptr;
    unsigned int cb = 0;
    ASSERT_EQ(VEMOCheckAndRealloc(&buf, &cb, 16), 0);
    EXPECT_EQ(SLIBErrGet(), 0x0900u);
    std::free(buf);
}

TEST(ErrState, EveryCodeIsAMultipleOf0x100AndDistinct)
{
    const unsigned int codes[] = {
        SLIB_ERR_BUF_TOO_SMALL, SLIB_ERR_OUT_OF_MEMORY, SLIB_ERR_DENIED, SLIB_ERR_LOCK, SLIB_ERR_UNLOCK,
        SLIB_ERR_NO_SOURCE, SLIB_ERR_NO_SUCH_FILE, SLIB_ERR_OPEN, SLIB_ERR_READ, SLIB_ERR_WRITE,
        SLIB_ERR_LOCK_DIR, SLIB_ERR_BAD_PARAMETER, SLIB_ERR_NOT_IPV4, SLIB_ERR_SHARE_NAME,
        SLIB_ERR_SHARE_EXISTS, SLIB_ERR_NO_SUCH_SHARE, SLIB_ERR_GROUP_NAME, SLIB_ERR_GROUP_EXISTS,
        SLIB_ERR_NO_SUCH_GROUP, SLIB_ERR_NO_FREE_GID, SLIB_ERR_USER_NAME, SLIB_ERR_USER_EXISTS,
        SLIB_ERR_NO_SUCH_USER, SLIB_ERR_NO_FREE_UID, SLIB_ERR_NOT_FOUND, SLIB_ERR_SECTION_TYPE, SLIB_ERR_STAT,
        SLIB_ERR_RENAME, SLIB_ERR_NO_SPACE, SLIB_ERR_EXEC, SLIB_ERR_REMOVE, SLIB_ERR_MMAP, SLIB_ERR_FORMAT,
        SLIB_ERR_IO, SLIB_ERR_CONVERT, SLIB_ERR_TIME, SLIB_ERR_READ_ONLY, SLIB_ERR_ENUM, SLIB_ERR_PATH,
        SLIB_ERR_INTERRUPTED, SLIB_ERR_DB_INVALID, SLIB_ERR_DB_READ, SLIB_ERR_DB_WRITE, SLIB_ERR_DB_DELETE,
        SLIB_ERR_DB_END, SLIB_ERR_SHARE_TYPE, SLIB_ERR_GROUP_SYSTEM, SLIB_ERR_USER_SYSTEM,
        SLIB_ERR_SLAVE_EXISTS, SLIB_ERR_SLAVE_FULL, SLIB_ERR_BAD_DEVICE,
    };
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(codes[i] % 0x100, 0u) << std::hex << codes[i];
        EXPECT_LE(codes[i], 0xFFFFu);
        for (size_t j = i + 1; j < std::size(codes); ++j) {
            EXPECT_NE(codes[i], codes[j]);
        }
    }
}

TEST(ErrState, BacktraceIsCapturedAndPrintedAndFreed)
{
    auto run = testsupport::CaptureSyslog([] {
        SLIBErrSetCode(SLIB_ERR_IO);
        SLIBErrBacktracePrint();
        SLIBErrBacktraceToConsole();  // no console in the capture: only the log gets the frames
        SLIBErrBacktraceFree();
        SLIBErrBacktracePrint();  // prints nothing once freed
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(run.exitCode, 0);
    // One line per frame, and the frames name this test program.
    EXPECT_THAT(run.stdoutText, ::testing::HasSubstr("sdk_core_tests"));
    const size_t lines = static_cast<size_t>(std::count(run.stdoutText.begin(), run.stdoutText.end(), '\n'));
    ASSERT_GE(lines, 2u);
    EXPECT_LE(lines, static_cast<size_t>(SLIB_ERR_MAX_FRAMES));
    ASSERT_EQ(run.messages.size(), lines);
    for (const auto &m : run.messages) {
        EXPECT_EQ(m.priority & 7, LOG_ERR);
    }
}

TEST(CheckAndRealloc, GrowsNeverShrinksAndZeroesTheFirstBlock)
{
    void *buf = nullptr;
    unsigned int cb = 0;
    ASSERT_EQ(VEMOCheckAndRealloc(&buf, &cb, 100), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(cb, 100u);
    const char zeros[100] = {};
    EXPECT_EQ(std::memcmp(buf, zeros, sizeof zeros), 0);

    void *const first = buf;
    ASSERT_EQ(VEMOCheckAndRealloc(&buf, &cb, 50), 0);
    EXPECT_EQ(buf, first);
    EXPECT_EQ(cb, 100u);

    std::memset(buf, 'x', 100);
    ASSERT_EQ(VEMOCheckAndRealloc(&buf, &cb, 200), 0);
    EXPECT_EQ(cb, 200u);
    EXPECT_EQ(static_cast<char *>(buf)[99], 'x');  // old bytes kept
    std::free(buf);
}

TEST(CheckAndRealloc, BadArgumentsFailWithoutChangingAnything)
{
    char local[4];
    struct Case {
        void *data;
        unsigned int cb;
        unsigned int need;
        bool nullSize;
    } cases[] = {
        {local, 0, 10, false},    // a buffer that claims to be empty
        {nullptr, 0, 0, false},   // nothing needed
        {nullptr, 0, 10, true},   // no size pointer
    };
    for (const auto &c : cases) {
        void *data = c.data;
        unsigned int cb = c.cb;
        SLIBErrSetCode(0);
        EXPECT_EQ(VEMOCheckAndRealloc(&data, c.nullSize ? nullptr : &cb, c.need), -1);
        EXPECT_EQ(SLIBErrGet(), 0x0D00u);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(cb, c.cb);
    }
}

TEST(CheckAndRealloc, OutOfMemoryIsReportedAndLogged)
{
    auto run = testsupport::CaptureSyslog([] {
        testsupport::LimitAddressSpace(256u << 20);
        void *buf = nullptr;
        unsigned int cb = 0;
        const int rc = VEMOCheckAndRealloc(&buf, &cb, 0xFFFFFFF0u);
        if (rc != -1 || buf != nullptr || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) return 1;
        if (VEMOCheckAndRealloc(&buf, &cb, 8) != 0) return 2;
        const int rc2 = VEMOCheckAndRealloc(&buf, &cb, 0xFFFFFFF0u);
        if (rc2 != -1 || buf != nullptr || SLIBErrGet() != SLIB_ERR_OUT_OF_MEMORY) return 3;
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    // Sanitizers may refuse the huge request by other means; the result code is what matters.
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_THAT(run.messages[0].text,
                ::testing::MatchesRegex("vemo_check_and_realloc:[0-9]+ NULL == \\*ppData, NULL == "
                                        "malloc\\(-16\\)\\. errno=12/.*"));
    EXPECT_THAT(run.messages[1].text,
                ::testing::MatchesRegex("vemo_check_and_realloc:[0-9]+ NULL != \\*ppData, "
                                        "cbNeed=\\[-16\\] > \\*pcbAlloc=\\[8\\]\\. errno=12/.*"));
    EXPECT_EQ(run.messages[0].priority & 7, LOG_ERR);
}

TEST(ReallocOrFree, Table)
{
    EXPECT_EQ(SLIBReallocOrFree(nullptr, 0), nullptr);
    void *p = SLIBReallocOrFree(nullptr, 8);
    ASSERT_NE(p, nullptr);
    p = SLIBReallocOrFree(p, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SLIBReallocOrFree(p, 0), nullptr);  // frees: the leak checker sees no leak
}

}  // namespace
