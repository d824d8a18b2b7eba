// AutoBlockIMmapProcess and the list lock in virtual appliances: each walk
// type over a list with holes and expired records, start offsets, lists of
// more than one window, the records read back byte for byte, refusals, and
// a walker that waited for the lock of a list replaced meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "autoblock_test_support.h"
#include "sandbox.h"
#include "slib/autoblock.h"
#include "slib/err.h"

using abtest::Record;
using logtest::Outcome;
using logtest::RunIn;
using ::testing::HasSubstr;
using testsupport::ApplianceRoot;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr const char *kList = "/etc/vemoIPs.deny";
constexpr const char *kCopy = "/tmp/copy";

// Times are the walk's own (its arguments' now), not the clock's.
constexpr std::uint32_t kNow = 100000;
constexpr time_t kExpire = 90000;  // 10.0.0.4's block of 1000 is over

std::string Fixture()
{
    return Record(50000, "10.0.0.1") +  // A
           Record(0, "10.0.0.3") +      // hole: no time (C is only here)
           Record(5000, "0.0.0.0") +    // hole: no address
           Record(60000, "10.0.0.2") +  // B
           Record(70000, "10.0.0.1") +  // A again
           Record(1000, "10.0.0.4");    // D, expired with kExpire
}

std::uint32_t Addr(const char *text)
{
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// The records a type-0 walk hands to its function, as "addr@time", and the
// text of the bytes it saw (the caller's view of the record).
std::string g_seen;
int g_stopAt = 0;
int g_calls = 0;

int Collect(unsigned char *record, const void *)
{
    char addr[INET_ADDRSTRLEN];
    const uint32_t a = AutoBlockRecordAddr(record);
    ::inet_ntop(AF_INET, &a, addr, sizeof addr);
    g_seen += std::string(addr) + "@" + std::to_string(AutoBlockRecordTime(record)) + " ";
    return ++g_calls == g_stopAt ? 1 : 0;
}

AUTOBLOCKMMAPARG Arg(int type, time_t expire, off_t offset = 0)
{
    AUTOBLOCKMMAPARG arg{};
    arg.prot = type == AUTOBLOCK_WALK_CLEAR ? PROT_READ | PROT_WRITE : PROT_READ;
    arg.mapFlags = MAP_SHARED;
    arg.type = type;
    arg.lockOp = LOCK_EX | LOCK_NB;
    arg.openFlags = type == AUTOBLOCK_WALK_CLEAR ? O_RDWR : O_RDONLY;
    struct stat st {};
    arg.size = ::stat(kList, &st) == 0 ? st.st_size : 0;
    arg.offset = offset;
    arg.now = kNow;
    arg.expire = expire;
    arg.szPath = kList;
    arg.pfnRecord = Collect;
    return arg;
}

// Runs a walk inside: its outcome, what the function saw, the output file.
std::string Walk(const AUTOBLOCKMMAPARG &arg, const void *addr, bool withOutput)
{
    g_seen.clear();
    g_calls = 0;
    const int out = withOutput ? ::open(kCopy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    const std::string rc = Outcome(AutoBlockIMmapProcess(&arg, out, addr));
    if (out >= 0) ::close(out);
    return rc + (g_seen.empty() ? "" : " " + g_seen);
}

struct WalkCase {
    const char *title;
    int type;
    time_t expire;
    off_t offset;
    std::vector<const char *> addrs;  // one for types 1, 3, 4; the array for 2
    int stopAt;                       // type 0: the function's call that says hit
    const char *outcome;              // and what the function saw
    std::string copy;                 // types 1, 2: the output file
    std::string after;                // the list afterwards
};

TEST(AutoBlockWalk, EachTypeOverHolesExpiredRecordsAndOffsets)
{
    const std::string fixture = Fixture();
    const std::string a1 = fixture.substr(0, 8), b = fixture.substr(24, 8), a2 = fixture.substr(32, 8),
                      d = fixture.substr(40, 8);
    const std::string cleared = std::string(8, '\0') + fixture.substr(8, 24) +
                                std::string(8, '\0') + fixture.substr(40);
    const WalkCase cases[] = {
        {"type 0 sees every live record", 0, 0, 0, {}, 0,
         "rc=0 10.0.0.1@50000 10.0.0.2@60000 10.0.0.1@70000 10.0.0.4@1000 ", "", fixture},
        {"type 0 skips expired records", 0, kExpire, 0, {}, 0,
         "rc=0 10.0.0.1@50000 10.0.0.2@60000 10.0.0.1@70000 ", "", fixture},
        {"type 0 from an offset", 0, 0, 24, {}, 0, "rc=0 10.0.0.2@60000 10.0.0.1@70000 10.0.0.4@1000 ", "",
         fixture},
        {"type 0 stops at the function's hit", 0, 0, 0, {}, 2, "rc=1 10.0.0.1@50000 10.0.0.2@60000 ", "", fixture},
        {"type 1 copies the other addresses", 1, 0, 0, {"10.0.0.1"}, 0, "rc=0", b + d, fixture},
        {"type 1 leaves expired records out", 1, kExpire, 0, {"10.0.0.1"}, 0, "rc=0", b, fixture},
        {"type 1 of an absent address copies every live record", 1, 0, 0, {"10.0.0.9"}, 0, "rc=0", a1 + b + a2 + d,
         fixture},
        {"type 2 copies addresses not in the array", 2, 0, 0, {"10.0.0.1", "10.0.0.4"}, 0, "rc=0", b, fixture},
        {"type 2 with an empty array", 2, 0, 0, {}, 0, "rc=0", a1 + b + a2 + d, fixture},
        {"type 3 makes holes of the address in place", 3, 0, 0, {"10.0.0.1"}, 0, "rc=0", "", cleared},
        {"type 3 from an offset", 3, 0, 8, {"10.0.0.1"}, 0, "rc=0", "",
         fixture.substr(0, 32) + std::string(8, '\0') + d},
        {"type 3 leaves an expired record as it is", 3, kExpire, 0, {"10.0.0.4"}, 0, "rc=0", "", fixture},
        {"type 4 finds an address", 4, 0, 0, {"10.0.0.2"}, 0, "rc=1", "", fixture},
        {"type 4 of an absent address", 4, 0, 0, {"10.0.0.9"}, 0, "rc=0", "", fixture},
        {"type 4 does not find a hole's address", 4, 0, 0, {"10.0.0.3"}, 0, "rc=0", "", fixture},
        {"type 4 does not find an expired record", 4, kExpire, 0, {"10.0.0.4"}, 0, "rc=0", "", fixture},
        {"type 4 before the offset is not found", 4, 0, 32, {"10.0.0.2"}, 0, "rc=0", "", fixture},
    };
    ApplianceRoot root;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        WriteFile(root.host(kList), fixture);
        WriteFile(root.host(kCopy), "");
        std::vector<uint32_t> addrs;
        for (const char *a : c.addrs) addrs.push_back(Addr(a));
        if (c.type == 2) addrs.push_back(0);
        EXPECT_EQ(RunIn(root,
                        [&] {
                            g_stopAt = c.stopAt;
                            return Walk(Arg(c.type, c.expire, c.offset), addrs.empty() ? nullptr : addrs.data(),
                                        c.type == 1 || c.type == 2);
                        }),
                  c.outcome);
        EXPECT_EQ(ReadFile(root.host(kCopy)), c.copy);
        EXPECT_EQ(ReadFile(root.host(kList)), c.after);
    }
    EXPECT_EQ(root.messages(), "");
}

// Type 0 hands the function the record as stored: the bytes it sees are
// the file's, whatever this host's byte order.
TEST(AutoBlockWalk, RecordsReadBackByteForByte)
{
    ApplianceRoot root;
    const std::string list = Record(0x01020304, "192.168.1.10") + Record(0xFEDCBA98, "10.20.30.40");
    WriteFile(root.host(kList), list);
    const std::string raw = RunIn(root, [] {
        AUTOBLOCKMMAPARG arg = Arg(0, 0);
        arg.pfnRecord = [](unsigned char *record, const void *) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x %02x%02x%02x%02x|", record[0], record[1], record[2],
                          record[3], record[4], record[5], record[6], record[7]);
            g_seen += hex;
            return 0;
        };
        g_seen.clear();
        const std::string rc = Outcome(AutoBlockIMmapProcess(&arg, -1, nullptr));
        return rc + " " + g_seen;
    });
    EXPECT_EQ(raw, "rc=0 01020304 c0a8010a|fedcba98 0a141e28|");
    EXPECT_EQ(RunIn(root, [] { return Walk(Arg(0, 0), nullptr, false); }),
              "rc=0 192.168.1.10@16909060 10.20.30.40@4275878552 ");
}

// 140,000 records span two windows of 1 MiB.
TEST(AutoBlockWalk, ListsOfMoreThanOneWindow)
{
    ApplianceRoot root;
    std::string list;
    for (int i = 0; i < 140000; ++i) {
        const std::string addr = "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                                 std::to_string(i % 250 + 1);
        list += Record(50000 + static_cast<std::uint32_t>(i), addr.c_str());
    }
    WriteFile(root.host(kList), list);
    const std::string result = RunIn(root, [] {
        const uint32_t last = Addr("10.2.59.250");
        const uint32_t first = Addr("10.0.0.1");
        std::string out = Walk(Arg(4, 0), &last, false) + " ";
        // From record 131,100 (past the first window): 8,900 records.
        g_stopAt = 0;
        Walk(Arg(0, 0, 8 * 131100), nullptr, false);
        out += std::to_string(g_calls) + " ";
        out += Walk(Arg(4, 0, 8 * 131100), &first, false) + " ";
        out += Walk(Arg(1, 0), &first, true);
        return out;
    });
    EXPECT_EQ(result, "rc=1 8900 rc=0 rc=0");
    EXPECT_EQ(ReadFile(root.host(kCopy)), list.substr(8));
}

TEST(AutoBlockWalk, RefusesBadParameters)
{
    struct Case {
        const char *title;
        std::function<void(AUTOBLOCKMMAPARG &)> change;
        int outFd;
        bool withAddr;
        const char *outcome;
    };
    const Case cases[] = {
        {"size 0", [](AUTOBLOCKMMAPARG &a) { a.size = 0; }, 5, true, "rc=-1 err=0x0D00"},
        {"negative size", [](AUTOBLOCKMMAPARG &a) { a.size = -8; }, 5, true, "rc=-1 err=0x0D00"},
        {"type 1 without output", [](AUTOBLOCKMMAPARG &a) { a.type = 1; }, -1, true, "rc=-1 err=0x0D00"},
        {"type 1 without address", [](AUTOBLOCKMMAPARG &a) { a.type = 1; }, 5, false, "rc=-1 err=0x0D00"},
        {"type 2 without array", [](AUTOBLOCKMMAPARG &a) { a.type = 2; }, 5, false, "rc=-1 err=0x0D00"},
        {"type 3 without address", [](AUTOBLOCKMMAPARG &a) { a.type = 3; }, -1, false, "rc=-1 err=0x0D00"},
        {"type 3 on a read-only mapping",
         [](AUTOBLOCKMMAPARG &a) {
             a.type = 3;
             a.prot = PROT_READ;
         },
         -1, true, "rc=-1 err=0x0D00"},
        {"type 3 on a private mapping",
         [](AUTOBLOCKMMAPARG &a) {
             a.type = 3;
             a.prot = PROT_READ | PROT_WRITE;
             a.mapFlags = MAP_PRIVATE;
         },
         -1, true, "rc=-1 err=0x0D00"},
        {"type 4 without address", [](AUTOBLOCKMMAPARG &a) { a.type = 4; }, -1, false, "rc=-1 err=0x0D00"},
        {"type 0 without function", [](AUTOBLOCKMMAPARG &a) { a.pfnRecord = nullptr; }, -1, false,
         "rc=-1 err=0x0D00"},
        {"an unknown type", [](AUTOBLOCKMMAPARG &a) { a.type = 5; }, 5, true, "rc=-1 err=0x0D00"},
        {"a missing file", [](AUTOBLOCKMMAPARG &a) { a.szPath = "/etc/vemoIPs.none"; }, -1, false,
         "rc=-1 err=0x0700"},
        {"type 3 on a read-only descriptor",
         [](AUTOBLOCKMMAPARG &a) {
             a.type = 3;
             a.prot = PROT_READ | PROT_WRITE;
             a.openFlags = O_RDONLY;
         },
         -1, true, "rc=-1 err=0x3D00"},
    };
    ApplianceRoot root;
    WriteFile(root.host(kList), Fixture());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(RunIn(root,
                        [&] {
                            AUTOBLOCKMMAPARG arg = Arg(0, 0);
                            c.change(arg);
                            const uint32_t addr = Addr("10.0.0.1");
                            return Outcome(AutoBlockIMmapProcess(&arg, c.outFd, c.withAddr ? &addr : nullptr));
                        }),
                  c.outcome);
        EXPECT_EQ(ReadFile(root.host(kList)), Fixture());
    }
    EXPECT_THAT(root.messages(), HasSubstr("Bad parameters"));
    EXPECT_THAT(root.messages(), HasSubstr("mmap() failed!! errno=[13/"));
}

// True once /proc/locks shows the process waiting for a flock.
bool Waits(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    const std::string waiter = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("-> FLOCK") != std::string::npos && line.find(waiter) != std::string::npos) return true;
    }
    return false;
}

// A walker that waited for the lock while an addition replaced the list
// gets the lock of the old file: it must walk the list that now has the
// name, never the old one.
TEST(AutoBlockWalk, AWalkerThatWaitedWalksTheListThatReplacedTheOne)
{
    ApplianceRoot root;
    WriteFile(root.host(kList), Record(50000, "10.0.0.1"));
    WriteFile(root.host("/etc/vemoIPs.deny.new"), Record(50000, "10.0.0.1") + Record(60000, "10.0.0.2"));
    const std::string result = RunIn(root, [] {
        const int held = AutoBlockFileOpen(kList, O_RDONLY, LOCK_EX | LOCK_NB);
        if (held < 0) return std::string("cannot lock");
        const pid_t walker = ::fork();
        if (walker == 0) {
            AUTOBLOCKMMAPARG arg = Arg(4, 0);
            arg.lockOp = LOCK_EX;  // waits in the kernel: the wait shows in /proc/locks
            const uint32_t addr = Addr("10.0.0.2");
            ::_exit(AutoBlockIMmapProcess(&arg, -1, &addr) == 1 ? 0 : 1);
        }
        if (walker < 0) return std::string("fork failed");
        // Polling the lock table: the walker's wait is the event. A walker
        // that ends without ever waiting is the answer too.
        while (!Waits(walker)) {
            int early = 0;
            if (::waitpid(walker, &early, WNOHANG) == walker) return std::string("walker ended before waiting");
            ::usleep(1000);
        }
        if (::rename("/etc/vemoIPs.deny.new", kList) != 0) return std::string("rename failed");
        AutoBlockFileClose(held);
        int status = 0;
        if (::waitpid(walker, &status, 0) != walker) return std::string("wait failed");
        return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "found in the new list"
                                                                          : "walked the old list");
    });
    EXPECT_EQ(result, "found in the new list");
}

}  // namespace
