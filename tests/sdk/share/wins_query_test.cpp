// The domain state of the file-sharing configuration, read inside virtual
// appliances made with and without domain membership, and the file-sharing
// switch under its settings lock held by a real second process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "appliance_root.h"
#include "inside.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/share.h"

using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

ApplianceRoot RootWith(sim::Accounts accounts)
{
    sim::CreateOptions options;
    options.accounts = accounts;
    return ApplianceRoot(options);
}

// "rc=R name=N member=M running=U err=0xE", running only when asked for.
std::string Query(const ApplianceRoot &root, int cbBuf = 64, bool askRunning = true)
{
    // Runs inside the appliance. The 'x' fill and the -7 starting values let any byte or flag the
    // call leaves alone show in the text. The name is printed only up to its first NUL or the 64
    // bytes.
    return testinside::Run(root, [&] {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        int member = -7;
        int running = -7;
        const int rc = VEMOWinsQuery1(buf, cbBuf, &member, askRunning ? &running : nullptr);
        char out[256];
        std::snprintf(out, sizeof out, "rc=%d name=%.*s member=%d running=%d err=0x%04X", rc,
                      static_cast<int>(strnlen(buf, sizeof buf)), buf, member, running, SLIBErrGet());
        return std::string(out);
    });
}

TEST(WinsQuery, NamesTheDomainByRealmOnlyForAds)
{
    // The name is the realm only when security is exactly ads, and the workgroup otherwise. member
    // is 1 only for exactly ads or domain, so ADS and Domain give 0 and name the workgroup.
    const struct {
        const char *global;
        const char *expected;
    } cases[] = {
        {"security=ads\n\trealm=EXAMPLE.LAN\n\tworkgroup=EXAMPLE", "rc=0 name=EXAMPLE.LAN member=1 running=1"},
        {"security=domain\n\trealm=EXAMPLE.LAN\n\tworkgroup=EXAMPLE", "rc=0 name=EXAMPLE member=1 running=1"},
        {"security=user\n\trealm=EXAMPLE.LAN\n\tworkgroup=WORKGROUP", "rc=0 name=WORKGROUP member=0 running=1"},
        {"security=share\n\tworkgroup=WORKGROUP", "rc=0 name=WORKGROUP member=0 running=1"},
        // Only the exact words make a member.
        {"security=ADS\n\trealm=EXAMPLE.LAN\n\tworkgroup=EXAMPLE", "rc=0 name=EXAMPLE member=0 running=1"},
        {"security=Domain\n\tworkgroup=EXAMPLE", "rc=0 name=EXAMPLE member=0 running=1"},
        // Blanks around "=" belong to no key or value.
        {"security = ads\n\trealm = EXAMPLE.LAN", "rc=0 name=EXAMPLE.LAN member=1 running=1"},
    };
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.global);
        // Each case rewrites smb.conf with its lines as the [global] section, followed by a
        // [public] section.
        WriteFile(root.host(SZF_SMB_CONF), std::string("[global]\n\t") + c.global + "\n[public]\n\tpath=/x\n");
        EXPECT_THAT(Query(root), HasSubstr(c.expected));
    }
}

TEST(WinsQuery, TheFixtureRootsAreALocalDeviceAndADomainMember)
{
    EXPECT_THAT(Query(RootWith(sim::Accounts::kLocal)), HasSubstr("rc=0 name=WORKGROUP member=0 running=1"));
    EXPECT_THAT(Query(RootWith(sim::Accounts::kDomainMember)), HasSubstr("rc=0 name=EXAMPLE.LAN member=1 running=1"));
}

TEST(WinsQuery, MissingKeysFailAndSayWhichKey)
{
    // With security missing, the name stays all x's. With security present but realm or workgroup
    // missing, the name is empty, member and running stay -7 and the error is 0x2000. So the
    // buffer is zeroed before those keys are read, and the flags are set only after them.
    const struct {
        const char *conf;  // null: no smb.conf at all
        const char *expected;
        const char *message;
    } cases[] = {
        {"[global]\n\tworkgroup=EXAMPLE\n", "rc=-1 name=xxxx",
         "key [security] not found or error!!"},
        {"[global]\n\tsecurity=ads\n\tworkgroup=EXAMPLE\n", "rc=-1 name= member=-7 running=-7 err=0x2000",
         "key [realm] not found or error!!"},
        {"[global]\n\tsecurity=domain\n\trealm=EXAMPLE.LAN\n", "rc=-1 name= member=-7 running=-7 err=0x2000",
         "key [workgroup] not found or error!!"},
        // The keys of another section are not the global ones.
        {"[public]\n\tsecurity=ads\n\trealm=EXAMPLE.LAN\n", "rc=-1 name=xxxx", "key [security] not found or error!!"},
        {nullptr, "rc=-1 name=xxxx", "SLIBFileGetSection failed [900]!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        ApplianceRoot root = RootWith(sim::Accounts::kLocal);
        if (c.conf != nullptr) {
            WriteFile(root.host(SZF_SMB_CONF), c.conf);
        } else {
            // Removing smb.conf makes the section read itself fail, and the log gives that failure
            // its own message.
            ASSERT_EQ(std::remove(root.host(SZF_SMB_CONF).c_str()), 0);
        }
        EXPECT_THAT(Query(root), HasSubstr(c.expected));
        EXPECT_THAT(root.messages(), HasSubstr(std::string("wins_query1:")));
        EXPECT_THAT(root.messages(), HasSubstr(c.message));
    }
}

TEST(WinsQuery, TheBufferIsZeroedAndGetsAtMostItsSize)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string bytes = testinside::Run(root, [] {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        int member = -1;
        // Four bytes of "WORKGROUP", no terminator, nothing after them touched.
        const int rcShort = VEMOWinsQuery1(buf, 4, &member, nullptr);
        // Six bytes are kept: the four written and two past cbBuf, which must still be x. The
        // truncated name still returns 0.
        std::string out = std::to_string(rcShort) + ":" + std::string(buf, 6) + "|";
        std::memset(buf, 'x', sizeof buf);
        const int rcLong = VEMOWinsQuery1(buf, sizeof buf, &member, nullptr);
        return out + std::to_string(rcLong) + ":" + std::string(buf, sizeof buf);
    });
    // WORKGROUP is 9 bytes and the other 7 of the 16 are NUL, so every byte up to cbBuf past the
    // name is cleared.
    EXPECT_EQ(bytes, std::string("0:WORKxx|0:WORKGROUP") + std::string(7, '\0'));
}

TEST(WinsQuery, WithoutARunningFlagOnlyTheConfigurationIsRead)
{
    ApplianceRoot root = RootWith(sim::Accounts::kDomainMember);
    // A null running pointer is accepted: running stays at its -7 start while name and member are
    // still filled.
    EXPECT_THAT(Query(root, 64, false), HasSubstr("rc=0 name=EXAMPLE.LAN member=1 running=-7"));
}

TEST(WinsQuery, BadArgumentsAreRefused)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [] {
        char buf[8];
        int member = 0;
        std::string r;
        r += std::to_string(VEMOWinsQuery1(nullptr, 8, &member, nullptr));
        r += std::to_string(VEMOWinsQuery1(buf, 0, &member, nullptr));
        r += std::to_string(VEMOWinsQuery1(buf, 8, nullptr, nullptr));
        char err[16];
        // Each of the three calls returns -1. The code read here is the one the last call left.
        std::snprintf(err, sizeof err, " 0x%04X", SLIBErrGet());
        return r + err;
    });
    EXPECT_EQ(out, "-1-1-1 0x0D00");
}

TEST(SambaRunning, OnlyYesInAnyCaseMeansRunning)
{
    const struct {
        const char *line;  // null: no such key
        int expected;
    } cases[] = {
        {"runsamba=\"yes\"", 1}, {"runsamba=\"YES\"", 1}, {"runsamba=\"Yes\"", 1}, {"runsamba=yes", 1},
        {"runsamba=\"no\"", 0},  {"runsamba=\"yess\"", 0}, {"runsamba=\"\"", 0},   {nullptr, 0},
        // Longer than the 19 characters the setting can have.
        {"runsamba=\"yesyesyesyesyesyesyes\"", 0},
    };
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string base = "company=\"Brimbox\"\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line == nullptr ? "none" : c.line);
        // The company line keeps runsamba from being the only line of the file.
        WriteFile(root.host(SZF_VEMOINFO_CONF), base + (c.line == nullptr ? "" : std::string(c.line) + "\n"));
        EXPECT_EQ(testinside::Run(root, [] { return std::to_string(VEMOIsSambaRunning()); }),
                  std::to_string(c.expected));
    }
}

// Takes the settings lock exclusively in a process of its own; answers
// whether that worked. Runs inside the appliance.
bool OtherProcessCanLockExclusively()
{
    // The child exits 0 only if it got the exclusive lock. The answer is true only when the fork
    // worked, the child was reaped and it exited 0.
    const pid_t pid = fork();
    if (pid == 0) _exit(ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 0) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SambaRunning, TheSettingsLockIsSharedAndReleased)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [] {
        const int running = VEMOIsSambaRunning();
        // If the check still held the settings lock after returning, the other process could not
        // lock exclusively and the text would read still held.
        return std::to_string(running) + (OtherProcessCanLockExclusively() ? " released" : " still held");
    });
    EXPECT_EQ(out, "1 released");
}

TEST(SambaRunning, AWriterHoldingTheSettingsMeansNotRunning)
{
    ApplianceRoot root = RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [] {
        int held[2];
        int release[2];
        // held carries the writer's y or n once it has tried the lock. release is never written
        // to; the writer waits on it until every write end is closed.
        if (pipe(held) != 0 || pipe(release) != 0) return std::string("pipe");
        const pid_t writer = fork();
        if (writer == 0) {
            // Its own copy of the release end would keep the pipe open.
            close(release[1]);
            const int rc = ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 0);
            char c = rc == 0 ? 'y' : 'n';
            if (write(held[1], &c, 1) != 1) _exit(2);
            (void)read(release[0], &c, 1);
            _exit(0);
        }
        char c = 0;
        // Waiting for y means the writer surely holds the lock when the check runs. With n the
        // test returns this text instead of a result.
        if (read(held[0], &c, 1) != 1 || c != 'y') return std::string("writer has no lock");
        const int running = VEMOIsSambaRunning();
        // Closing the last write end gives the writer end of file, so its read returns and it
        // exits. Without this, the waitpid below would block.
        close(release[1]);
        int status = 0;
        waitpid(writer, &status, 0);
        // 0 here shows that a settings lock held by another process reads as not running.
        return std::to_string(running);
    });
    EXPECT_EQ(out, "0");
}

}  // namespace
