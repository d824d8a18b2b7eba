// Settings locks between real processes of a virtual appliance: nesting,
// shared and exclusive holds, no upgrade, all-or-nothing requests, the
// retries, forked children, and the lock directory under /tmp. Retries are
// counted (each attempt opens the lock file once), never timed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "slib/err.h"
#include "slib/file.h"

namespace {

using filetest::CallIn;
using filetest::Findings;
using filetest::Holder;
using filetest::OtherCanLock;
using filetest::LockFileWatch;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;

constexpr int kInfoShared = SLIB_LOCK_VEMOINFO | SLIB_LOCK_SHARED;
constexpr int kInfoExclusive = SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE;
constexpr const char *kInfoLockFile = "/tmp/lock/lock_vemoinfo";
// A timeout no test outlasts: a request that waited when it must not would
// hang its test (and the test runner's own limit fails it).
constexpr int kForever = 1000000;

const char *const kLockFiles[] = {"lock_vemoinfo", "lock_pw",   "lock_gr",      "lock_rc",      "lock_host",
                                  "lock_smb",      "lock_exports", "lock_nw",   "lock_apple",   "lock_snmp",
                                  "lock_win",      "lock_tapebkp", "lock_connect", "lock_usbidmap", "lock_duseruid",
                                  "lock_dusergid", "lock_fstab",   "lock_hotswap"};

TEST(FileLockCheckDir, MakesTheDirectoryAndEveryLockFile)
{
    ApplianceRoot root;
    std::filesystem::remove_all(root.host("/tmp/lock"));
    const auto r = CallIn(root, [] {
        umask(077);  // the directory's mode does not depend on it
        return SLIBFileLockCheckDir();
    });
    EXPECT_EQ(r.rc, 0);
    struct stat st{};
    ASSERT_EQ(stat(root.host("/tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const char *name : kLockFiles) {
        SCOPED_TRACE(name);
        ASSERT_EQ(lstat(root.host(std::string("/tmp/lock/") + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.host("/tmp/lock")), {}), 18);

    // Existing lock files are left as they are.
    testsupport::WriteFile(root.host("/tmp/lock/lock_pw"), "x");
    EXPECT_EQ(CallIn(root, [] { return SLIBFileLockCheckDir(); }).rc, 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/lock/lock_pw")), "x");
}

TEST(FileLockCheckDir, RefusesWhatIsNotItsOwn)
{
    struct Case {
        const char *what;
        void (*prepare)(const ApplianceRoot &);
        unsigned err;
    } const cases[] = {
        {"lock directory is a file",
         [](const ApplianceRoot &r) { testsupport::WriteFile(r.host("/tmp/lock"), ""); }, SLIB_ERR_LOCK_DIR},
        // A link planted in the lock directory must not make this process create or lock a file elsewhere.
        {"dangling link as lock file",
         [](const ApplianceRoot &r) {
             std::filesystem::create_directory(r.host("/tmp/lock"));
             std::filesystem::create_symlink("/tmp/victim", r.host("/tmp/lock/lock_pw"));
         },
         SLIB_ERR_OPEN},
        {"link to a regular file as lock file",
         [](const ApplianceRoot &r) {
             std::filesystem::create_directory(r.host("/tmp/lock"));
             testsupport::WriteFile(r.host("/tmp/victim"), "precious");
             std::filesystem::create_symlink("/tmp/victim", r.host("/tmp/lock/lock_pw"));
         },
         SLIB_ERR_OPEN},
        {"fifo as lock file",
         [](const ApplianceRoot &r) {
             std::filesystem::create_directory(r.host("/tmp/lock"));
             mkfifo(r.host("/tmp/lock/lock_gr").c_str(), 0644);
         },
         SLIB_ERR_OPEN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ApplianceRoot root;
        std::filesystem::remove_all(root.host("/tmp/lock"));
        c.prepare(root);
        const auto check = CallIn(root, [] { return SLIBFileLockCheckDir(); });
        EXPECT_EQ(check.rc, -1);
        EXPECT_EQ(check.err, c.err);
        const auto lock = CallIn(root, [] { return ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE, 0); });
        EXPECT_EQ(lock.rc, -1);
        EXPECT_EQ(lock.err, c.err);
        const std::string victim = root.host("/tmp/victim");
        EXPECT_TRUE(!std::filesystem::exists(victim) || ReadFile(victim) == "precious");
    }
}

// A process checks the lock directory at its first request; what happens to
// the directory after that is still found by its later requests.
TEST(FileLockCheckDir, LaterRequestsMendOrRefuseWhatChanged)
{
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   const auto lockAndRelease = [](int mask) {
                                       SLIBErrSetCode(0);
                                       const int rc = ErrSLIBFileLock(mask | SLIB_LOCK_EXCLUSIVE, 0);
                                       if (rc == 0) SLIBFileUnlock(mask);
                                       return rc;
                                   };
                                   const auto isRegular = [](const char *path) {
                                       struct stat st{};
                                       return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
                                   };
                                   IN_EXPECT_EQ(f, lockAndRelease(SLIB_LOCK_VEMOINFO), 0);

                                   // A lock file removed is made again, and held.
                                   unlink("/tmp/lock/lock_pw");
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE, 0), 0);
                                   IN_EXPECT(f, isRegular("/tmp/lock/lock_pw"));
                                   IN_EXPECT(f, !OtherCanLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED));
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_PW), 0);

                                   // So is the whole directory, with every lock file.
                                   std::filesystem::remove_all("/tmp/lock");
                                   IN_EXPECT_EQ(f, lockAndRelease(SLIB_LOCK_VEMOINFO), 0);
                                   for (const char *name : kLockFiles) {
                                       if (!isRegular((std::string("/tmp/lock/") + name).c_str())) {
                                           f.Add(std::string(name) + " not made again");
                                       }
                                   }

                                   // A fifo or a link in a lock file's place is refused.
                                   unlink("/tmp/lock/lock_gr");
                                   mkfifo("/tmp/lock/lock_gr", 0644);
                                   IN_EXPECT_EQ(f, lockAndRelease(SLIB_LOCK_GR), -1);
                                   IN_EXPECT_EQ(f, SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_OPEN));
                                   testsupport::WriteFile("/tmp/victim", "precious");
                                   unlink("/tmp/lock/lock_smb");
                                   symlink("/tmp/victim", "/tmp/lock/lock_smb");
                                   IN_EXPECT_EQ(f, lockAndRelease(SLIB_LOCK_SMB), -1);
                                   IN_EXPECT_EQ(f, SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_OPEN));
                                   IN_EXPECT_EQ(f, ReadFile("/tmp/victim"), std::string("precious"));
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, Arguments)
{
    ApplianceRoot root;
    struct Case {
        const char *what;
        int mask;
        int timeout;
        int rc;
        unsigned err;
    } const cases[] = {
        // Only the non-blocking modes: a blocking request would outlast any timeout.
        {"mode 0", SLIB_LOCK_VEMOINFO, 1, -1, SLIB_ERR_BAD_PARAMETER},
        {"blocking shared", SLIB_LOCK_VEMOINFO | 1, 1, -1, SLIB_ERR_BAD_PARAMETER},
        {"blocking exclusive", SLIB_LOCK_VEMOINFO | 2, 1, -1, SLIB_ERR_BAD_PARAMETER},
        {"unlock mode", SLIB_LOCK_VEMOINFO | 8, 1, -1, SLIB_ERR_BAD_PARAMETER},
        {"all mode bits", SLIB_LOCK_VEMOINFO | 0xF, 1, -1, SLIB_ERR_BAD_PARAMETER},
        {"negative timeout", kInfoExclusive, -1, -1, SLIB_ERR_LOCK},
        {"no lock bit at all", SLIB_LOCK_EXCLUSIVE, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = CallIn(root, [&] {
            SLIBErrSetCode(0);
            const int rc = ErrSLIBFileLock(c.mask, c.timeout);
            // A refused request holds nothing.
            return OtherCanLock(kInfoExclusive) ? rc : -100;
        });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(FileLock, SharedHoldersTogetherExclusiveAlone)
{
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   {
                                       Holder reader(kInfoShared);
                                       IN_EXPECT(f, reader.held());
                                       IN_EXPECT(f, OtherCanLock(kInfoShared));
                                       IN_EXPECT(f, !OtherCanLock(kInfoExclusive));
                                       // Other lock files are not affected.
                                       IN_EXPECT(f, OtherCanLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE));
                                   }
                                   {
                                       Holder writer(kInfoExclusive);
                                       IN_EXPECT(f, writer.held());
                                       IN_EXPECT(f, !OtherCanLock(kInfoShared));
                                       IN_EXPECT(f, !OtherCanLock(kInfoExclusive));
                                   }
                                   IN_EXPECT(f, OtherCanLock(kInfoExclusive));
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, NestedHoldsCountDown)
{
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoShared, 0), 0);
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoShared, 0), 0);
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
                                   IN_EXPECT(f, !OtherCanLock(kInfoExclusive));  // one hold left
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
                                   IN_EXPECT(f, OtherCanLock(kInfoExclusive));
                                   // An exclusive hold covers a nested shared request.
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoExclusive, 0), 0);
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoShared, 0), 0);
                                   IN_EXPECT(f, !OtherCanLock(kInfoShared));
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
                                   IN_EXPECT(f, !OtherCanLock(kInfoShared));
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
                                   IN_EXPECT(f, OtherCanLock(kInfoExclusive));
                                   // Releasing what is not held changes nothing.
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_PW), 0);
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, SharedHoldIsNeverUpgraded)
{
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoShared, 0), 0);
                                   SLIBErrSetCode(0);
                                   // Refused at once: with this timeout, waiting would never end.
                                   const long switches = filetest::VoluntarySwitches();
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoExclusive, kForever), -1);
                                   IN_EXPECT(f, filetest::VoluntarySwitches() - switches < 20);
                                   IN_EXPECT_EQ(f, SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_LOCK));
                                   // Still shared, still one hold.
                                   IN_EXPECT(f, OtherCanLock(kInfoShared));
                                   IN_EXPECT(f, !OtherCanLock(kInfoExclusive));
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
                                   IN_EXPECT(f, OtherCanLock(kInfoExclusive));
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, FailedRequestHoldsNothing)
{
    // vemoinfo and pw come before gr in the table: a request for all three
    // takes the first two, finds gr busy, and must give both back, while a
    // hold this process had on pw before stays exactly as it was.
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE, 0), 0);
                                   Holder other(SLIB_LOCK_GR | SLIB_LOCK_EXCLUSIVE);
                                   IN_EXPECT(f, other.held());
                                   const int all = SLIB_LOCK_VEMOINFO | SLIB_LOCK_PW | SLIB_LOCK_GR;
                                   for (const int timeout : {0, 1}) {
                                       SLIBErrSetCode(0);
                                       IN_EXPECT_EQ(f, ErrSLIBFileLock(all | SLIB_LOCK_EXCLUSIVE, timeout), -1);
                                       IN_EXPECT_EQ(f, SLIBErrGet(), static_cast<unsigned>(SLIB_ERR_LOCK));
                                       IN_EXPECT(f, OtherCanLock(kInfoExclusive));
                                       IN_EXPECT(f, !OtherCanLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED));
                                   }
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_PW), 0);
                                   IN_EXPECT(f, OtherCanLock(SLIB_LOCK_PW | SLIB_LOCK_EXCLUSIVE));
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, SeveralBitsTakenAndReleasedSeparately)
{
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(0x76, 0), 0);  // users, groups, shares
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_GR), 0);
                                   IN_EXPECT(f, OtherCanLock(SLIB_LOCK_GR | SLIB_LOCK_EXCLUSIVE));
                                   IN_EXPECT(f, !OtherCanLock(SLIB_LOCK_PW | SLIB_LOCK_SHARED));
                                   IN_EXPECT(f, !OtherCanLock(SLIB_LOCK_SMB | SLIB_LOCK_SHARED));
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(0x76), 0);
                                   IN_EXPECT(f, OtherCanLock(0x76));
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, Retries)
{
    // Timeout T: one attempt, then waits while waits * 5 <= T * 100, that is
    // 20 * T + 1 attempts. The holder keeps the lock until it is told to let
    // go, so a request that returns has not waited for a release.
    ApplianceRoot root;
    struct Case {
        int mask;
        int timeout;
        int attempts;
    } const cases[] = {
        {kInfoExclusive, 0, 1},
        {kInfoShared, 1, 21},
        {kInfoExclusive, 2, 41},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("timeout " + std::to_string(c.timeout));
        struct Result {
            int rc, attempts;
            unsigned err;
            long switches;
            bool held;
        };
        filetest::Shared<Result> r;
        ASSERT_EQ(filetest::Run(root,
                                   [&] {
                                       Holder other(kInfoExclusive);
                                       LockFileWatch watch(kInfoLockFile);
                                       const long switches = filetest::VoluntarySwitches();
                                       r->rc = ErrSLIBFileLock(c.mask, c.timeout);
                                       r->err = SLIBErrGet();
                                       r->switches = filetest::VoluntarySwitches() - switches;
                                       r->attempts = watch.Opens();
                                       r->held = other.held();
                                       return 0;
                                   }),
                  0);
        EXPECT_TRUE(r->held);
        EXPECT_EQ(r->rc, -1);
        EXPECT_EQ(r->err, static_cast<unsigned>(SLIB_ERR_LOCK));
        EXPECT_EQ(r->attempts, c.attempts);
        // Between attempts the request sleeps: it gives the processor up
        // at least once per wait, however loaded the machine is.
        EXPECT_GE(r->switches, c.attempts - 1);
    }
}

TEST(FileLock, WaitsForARelease)
{
    // This process holds the lock; a child asks for it with a timeout no
    // test outlasts. Once the child has failed an attempt, the holder lets
    // go, and the child's waiting request gets the lock.
    ApplianceRoot root;
    struct Result {
        int rc, attempts;
    };
    filetest::Shared<Result> r;
    const auto status = CallIn(root, [&] {
        if (ErrSLIBFileLock(kInfoExclusive, 0) != 0) return -100;
        LockFileWatch watch(kInfoLockFile);
        const pid_t pid = fork();
        if (pid == 0) {
            SLIBFileLockCloseAll();  // the parent's hold is not this process's
            LockFileWatch own(kInfoLockFile);
            r->rc = ErrSLIBFileLock(kInfoExclusive, kForever);
            r->attempts = own.Opens();
            _exit(0);
        }
        const bool failedOnce = watch.WaitFailedAttempt();
        const int released = SLIBFileUnlock(SLIB_LOCK_VEMOINFO);
        int child = 0;
        waitpid(pid, &child, 0);
        return failedOnce && released == 0 && WIFEXITED(child) && WEXITSTATUS(child) == 0 ? 0 : -1;
    });
    EXPECT_EQ(status.rc, 0);
    EXPECT_EQ(r->rc, 0);
    EXPECT_GE(r->attempts, 2);  // the failed one, then the one that got it
}

TEST(FileLockCloseAll, ForkedChildDropsItsCopiesOnly)
{
    ApplianceRoot root;
    Findings f;
    ASSERT_EQ(filetest::Run(root,
                               [&] {
                                   IN_EXPECT_EQ(f, ErrSLIBFileLock(kInfoExclusive, 0), 0);
                                   const pid_t pid = fork();
                                   if (pid == 0) {
                                       if (SLIBFileLockCloseAll() != 0) _exit(1);
                                       // The child's table is empty: its request does not nest into the parent's hold.
                                       _exit(ErrSLIBFileLock(kInfoExclusive, 0) == -1 ? 0 : 2);
                                   }
                                   int status = 0;
                                   waitpid(pid, &status, 0);
                                   IN_EXPECT(f, WIFEXITED(status) && WEXITSTATUS(status) == 0);
                                   // The parent's hold survived the child's close.
                                   IN_EXPECT(f, !OtherCanLock(kInfoShared));
                                   IN_EXPECT_EQ(f, SLIBFileUnlock(SLIB_LOCK_VEMOINFO), 0);
                                   IN_EXPECT(f, OtherCanLock(kInfoExclusive));
                                   return 0;
                               }),
              0);
    EXPECT_EQ(f.Text(), "");
}

TEST(FileLock, ConcurrentIncrementsAreNotLost)
{
    constexpr int kProcesses = 4;
    constexpr int kIncrements = 100;
    ApplianceRoot root;
    testsupport::WriteFile(root.host("/tmp/counter.conf"), "other=1\ncounter=0\n");
    const auto r = CallIn(root, [] {
        pid_t pids[kProcesses];
        for (pid_t &pid : pids) {
            pid = fork();
            if (pid != 0) continue;
            SLIBFileLockCloseAll();
            for (int done = 0; done < kIncrements;) {
                if (ErrSLIBFileLock(kInfoExclusive, 30) != 0) continue;
                char buf[32] = {};
                const bool ok = SLIBFileGetKeyValue("/tmp/counter.conf", "counter", buf, sizeof buf, 0) > 0 &&
                                SLIBFileSetKeyValue("/tmp/counter.conf", "counter",
                                                    std::to_string(std::atoi(buf) + 1).c_str(), nullptr) == 1;
                if (SLIBFileUnlock(SLIB_LOCK_VEMOINFO) != 0 || !ok) _exit(1);
                ++done;
                usleep(static_cast<useconds_t>(done % 3) * 500);  // let the others in now and then
            }
            _exit(0);
        }
        int failed = 0;
        for (pid_t pid : pids) {
            int status = 0;
            waitpid(pid, &status, 0);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        return failed;
    });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadFile(root.host("/tmp/counter.conf")),
              "other=1\ncounter=" + std::to_string(kProcesses * kIncrements) + "\n");
}

}  // namespace
