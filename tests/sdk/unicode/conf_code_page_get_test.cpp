// The code page chosen in the system settings, read in a virtual appliance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <regex>
#include <string>

#include "appliance_root.h"
#include "sandbox.h"
#include "slib/err.h"
#include "slib/unicode.h"
#include "temp_dir.h"

namespace {

// Each row is one scenario: the settings text written into the appliance root, the kind passed to
// the lookup, and the return code, index and error code the lookup must give.
struct Case {
    const char *what;
    const char *settings;  // null: no settings file
    int kind;
    int rc;
    // Compared only when rc is 0; on any failure the test expects the sentinel -77 that was set
    // before the call.
    int index;  // expected when rc is 0
    // Zero here with rc -1, as for the unknown and over-long language codes, means the lookup
    // fails without setting an error code.
    unsigned err;
};

// The indexes agree with the language table in the codepage tests: enu gives 15 for Windows, 2 for
// DOS and 31 for Mac. The media kind reads codepage_mediaservice, so jpn gives 9.
const Case kCases[] = {
    {"Windows", "codepage=\"enu\"\n", SLIB_CODEPAGE_KIND_WIN, 0, 15, 0},
    {"DOS", "codepage=\"enu\"\n", SLIB_CODEPAGE_KIND_DOS, 0, 2, 0},
    {"Macintosh", "codepage=\"enu\"\n", SLIB_CODEPAGE_KIND_MAC, 0, 31, 0},
    {"case ignored", "codepage=ENU\n", SLIB_CODEPAGE_KIND_WIN, 0, 15, 0},
    {"media service key", "codepage=\"enu\"\ncodepage_mediaservice=\"jpn\"\n", SLIB_CODEPAGE_KIND_MEDIA, 0, 9, 0},
    {"media service without its key", "codepage=\"enu\"\n", SLIB_CODEPAGE_KIND_MEDIA, -1, 0, SLIB_ERR_NOT_FOUND},
    {"no codepage key", "hostname=x\n", SLIB_CODEPAGE_KIND_WIN, -1, 0, SLIB_ERR_NOT_FOUND},
    {"empty codepage", "codepage=\n", SLIB_CODEPAGE_KIND_WIN, -1, 0, SLIB_ERR_NOT_FOUND},
    {"unknown language", "codepage=\"xyz\"\n", SLIB_CODEPAGE_KIND_WIN, -1, 0, 0},
    {"longer than a language code", "codepage=\"toolong\"\n", SLIB_CODEPAGE_KIND_WIN, -1, 0, 0},
    {"too long for the buffer", "codepage=\"enu-extended\"\n", SLIB_CODEPAGE_KIND_WIN, -1, 0, SLIB_ERR_BUF_TOO_SMALL},
    {"bad kind", "codepage=\"enu\"\n", 9, -1, 0, SLIB_ERR_BAD_PARAMETER},
    {"no settings file", nullptr, SLIB_CODEPAGE_KIND_WIN, -1, 0, SLIB_ERR_OPEN},
};

struct Result {
    int rc;
    int index;
    unsigned err;
};

TEST(ConfCodePageGet, FromTheSettings)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        testsupport::ApplianceRoot root;
        if (c.settings != nullptr) {
            testsupport::WriteFile(root.host("/etc/vemoinfo.conf"), c.settings);
        } else {
            // Without the file the lookup cannot open the settings, and that row expects
            // SLIB_ERR_OPEN.
            std::remove(root.host("/etc/vemoinfo.conf").c_str());
        }
        // The lookup runs inside sim::RunFunction under the root path, and its Result comes back
        // as raw bytes through this pipe, not through the captured variables.
        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        ASSERT_EQ(sim::RunFunction(root.path(),
                                   [&] {
                                       SLIBErrSetCode(0);
                                       Result r{};
                                       // Sentinel: any other value after a failed call would mean
                                       // the index was written anyway.
                                       r.index = -77;
                                       r.rc = SLIBConfCodePageGet(c.kind, &r.index);
                                       r.err = SLIBErrGet();
                                       return write(fd[1], &r, sizeof r) == sizeof r ? 0 : 1;
                                   }),
                  0);
        // Closing the write end means a read finds end of file rather than blocking when nothing
        // was written. The exact-size check then catches that case.
        close(fd[1]);
        Result r{};
        ASSERT_EQ(read(fd[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
        close(fd[0]);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.index, c.rc == 0 ? c.index : -77) << "the index is stored on success only";
        EXPECT_EQ(r.err, c.err);
        // Only the bad kind writes a log line. Every other row, failures included, must leave the
        // messages empty.
        if (c.kind == 9) {
            EXPECT_TRUE(std::regex_match(root.messages(),
                                         std::regex("user.err [a-z_]+: unicode_codepage_value_parse:[0-9]+ "
                                                    "Bad parameter \\(9\\).\n")))
                << root.messages();
        } else {
            EXPECT_EQ(root.messages(), "");
        }
    }
}

// Runs directly, with no appliance root, and still expects the parameter error rather than a
// settings error.
TEST(ConfCodePageGet, NullIndex)
{
    SLIBErrSetCode(0);
    EXPECT_EQ(SLIBConfCodePageGet(SLIB_CODEPAGE_KIND_WIN, nullptr), -1);
    EXPECT_EQ(SLIBErrGet(), SLIB_ERR_BAD_PARAMETER);
}

}  // namespace
