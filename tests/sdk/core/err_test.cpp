// Error state, grow-only buffers and resize-or-free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "slib/err.h"
#include "slib/file.h"
#include "syslog_capture.h"
#include "sanitizer.h"
#include "temp_dir.h"


namespace {

// Lines of text, split at newlines.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    return lines;
}

// Records a failure depth calls below its caller. The call goes through a
// pointer the compiler cannot see through, and the result is used after it,
// so every level is a real frame of its own.
int FailAtDepth(int depth, unsigned int code);
int (*volatile g_next)(int, unsigned int) = FailAtDepth;

__attribute__((noinline)) int FailAtDepth(int depth, unsigned int code)
{
    if (depth == 0) {
        SLIBErrSet(code, "err_test", __LINE__);
        return 0;
    }
    return g_next(depth - 1, code) + 1;
}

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

TEST(ErrState, KeepsErrnoBesideTheCodeAndLeavesErrnoAsItWas)
{
    const struct {
        bool withLocation;
        unsigned int code;
        int errnum;
    } cases[] = {
        {true, SLIB_ERR_WRITE, EIO},
        {true, SLIB_ERR_RENAME, EXDEV},
        {false, SLIB_ERR_NO_SPACE, ENOSPC},
        {false, SLIB_ERR_BAD_PARAMETER, 0},  // no system call failed: errno as it was
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        errno = c.errnum;
        if (c.withLocation) {
            SLIBErrSet(c.code, "file_set_key_value", 12);
        } else {
            SLIBErrSetCode(c.code);
        }
        EXPECT_EQ(errno, c.errnum);
        EXPECT_EQ(SLIBErrGet(), c.code);
        EXPECT_EQ(SLIBErrErrnoGet(), c.errnum);

        // Clean-up after the failure changes errno, then a success: the
        // recorded errno stays with the recorded code.
        errno = EBADF;
        void *buf = nullptr;
        unsigned int cb = 0;
        ASSERT_EQ(VEMOCheckAndRealloc(&buf, &cb, 8), 0);
        std::free(buf);
        EXPECT_EQ(SLIBErrErrnoGet(), c.errnum);
    }
}

TEST(ErrState, LibraryFailureKeepsTheErrnoOfItsSystemCall)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("plain"), "k=\"v\"\n");
    ASSERT_EQ(mkdir(dir.file("subdir").c_str(), 0700), 0);
    const struct {
        std::string path;
        unsigned int code;
        int errnum;
    } cases[] = {
        {dir.file("missing"), SLIB_ERR_OPEN, ENOENT},
        {dir.file("plain") + "/k", SLIB_ERR_OPEN, ENOTDIR},
        {dir.file("subdir"), SLIB_ERR_READ, EISDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        SLIBErrSetCode(0);
        char value[16] = {};
        EXPECT_EQ(SLIBFileGetKeyValue(c.path.c_str(), "k", value, sizeof value, 0), -1);
        EXPECT_EQ(SLIBErrGet(), c.code);
        EXPECT_EQ(SLIBErrErrnoGet(), c.errnum);
    }
}

TEST(ErrState, BacktraceShowsTheFailureNotWherePrinted)
{
    constexpr int kDeeper = 16;
    auto run = testsupport::CaptureSyslog([] {
        FailAtDepth(kDeeper, SLIB_ERR_WRITE);
        void *buf = nullptr;
        unsigned int cb = 0;
        if (VEMOCheckAndRealloc(&buf, &cb, 8) != 0) return 1;  // a later success
        std::free(buf);
        SLIBErrBacktracePrint();
        std::printf("--\n");
        SLIBErrBacktracePrint();  // the same frames a second time
        std::printf("--\n");
        FailAtDepth(0, SLIB_ERR_READ);  // a later failure replaces them
        SLIBErrBacktracePrint();
        std::printf("--\n");
        SLIBErrBacktraceFree();
        SLIBErrBacktracePrint();  // nothing once freed...
        std::printf("--\n");
        FailAtDepth(1, SLIB_ERR_READ);
        SLIBErrBacktracePrint();  // ...until the next failure
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(run.exitCode, 0);
    std::vector<std::vector<std::string>> prints(1);
    for (const auto &line : Lines(run.stdoutText)) {
        if (line == "--") {
            prints.emplace_back();
        } else {
            prints.back().push_back(line);
        }
    }
    ASSERT_EQ(prints.size(), 5u);
    const auto &deep = prints[0];
    const auto &shallow = prints[2];
    ASSERT_GE(shallow.size(), 2u);
    EXPECT_EQ(deep.size(), shallow.size() + kDeeper);
    EXPECT_EQ(prints[1], deep);
    EXPECT_THAT(shallow[0], ::testing::HasSubstr("sdk_core_tests"));
    EXPECT_TRUE(prints[3].empty());
    EXPECT_EQ(prints[4].size(), shallow.size() + 1);
}

TEST(ErrState, BacktracePrintsLeaveErrnoAsItWas)
{
    auto run = testsupport::CaptureSyslog([] {
        SLIBErrSetCode(SLIB_ERR_WRITE);
        errno = EIO;
        SLIBErrBacktracePrint();
        if (errno != EIO) return 1;
        // The capture's own /dev: a console that cannot be opened.
        if (mkdir("/dev/console", 0700) != 0) return 2;
        errno = EIO;
        SLIBErrBacktraceToConsole();
        if (errno != EIO) return 3;
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(run.exitCode, 0);
}

// Holds every block malloc still hands out under an address-space limit,
// down to the smallest, and gives them back on request. Never takes more
// than a bound, in case the limit does not bite.
class HeapExhaustion {
public:
    HeapExhaustion()
    {
        constexpr size_t kBound = size_t{64} << 20;
        size_t taken = 0;
        for (size_t size : {size_t{1} << 20, size_t{1} << 16, size_t{1} << 12, size_t{256}, sizeof(void *)}) {
            while (taken < kBound) {
                void *p = std::malloc(size);
                if (p == nullptr) break;
                *static_cast<void **>(p) = head_;
                head_ = p;
                taken += size;
            }
        }
    }
    void Release()
    {
        while (head_ != nullptr) {
            void *next = *static_cast<void **>(head_);
            std::free(head_);
            head_ = next;
        }
    }

private:
    void *head_ = nullptr;
};

TEST(ErrState, FailureRecordedWithNoMemoryLeftKeepsErrnoAndItsBacktrace)
{
    // A failure is recorded most often when something ran short; recording
    // it must not need memory of its own, or its backtrace and errno are
    // lost right when they matter.
#if UNDER_ASAN
    // The sanitizer's allocator reserves its whole space at start, so a
    // limit on the address space never makes its malloc fail.
    GTEST_SKIP() << "the heap cannot be exhausted under AddressSanitizer";
#endif
    auto run = testsupport::CaptureSyslog([] {
        SLIBErrSetCode(SLIB_ERR_OPEN);  // the unwinder is loaded before memory runs out
        SLIBErrBacktraceFree();
        testsupport::LimitAddressSpace(4u << 20);
        HeapExhaustion heap;
        if (void *spare = std::malloc(1)) {  // not exhausted: the test would prove nothing
            std::free(spare);
            return 1;
        }
        errno = EIO;
        FailAtDepth(0, SLIB_ERR_WRITE);
        const int errnoAfter = errno;
        heap.Release();
        if (errnoAfter != EIO) return 2;
        if (SLIBErrErrnoGet() != EIO) return 3;
        SLIBErrBacktracePrint();
        return 0;
    });
    if (!run.ran) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_GE(Lines(run.stdoutText).size(), 2u);
    EXPECT_THAT(run.stdoutText, ::testing::HasSubstr("sdk_core_tests"));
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
