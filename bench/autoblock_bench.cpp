// The addition of an address to the auto-block list against the bare cost of
// the file it produces, for lists of 1,000 and 100,000 records:
//
//   BM_AddVsBareReplace/N
//     VEMOAutoBlockIPAdd of an address the list holds already (so the list
//     keeps N records): the rules read under the settings lock, the list
//     opened and locked, its records walked into a new file next to it
//     (mkstemp), the new record appended, the file synced, renamed over
//     the list and the folder synced, and the system event written;
//     against the least any durable replacement of the same list must do:
//     read the list, write the copy and one record to a temporary file,
//     fsync, close, rename, fsync the folder.
//     The two take turns; each turn blocks the next address of the list.
//     Counters (per addition): lib_ms, bare_ms (wall time, which the
//     fsyncs dominate), ratio (lib against bare, wall), lib_cpu_ms,
//     bare_cpu_ms and cpu_ratio (CPU time of the thread), bytes (the
//     list's size).
//
// The library works on the appliance's own paths ("/etc/vemoIPs.deny",
// "/etc/vemoinfo.conf", "/tmp/lock", "/var/log"), so the whole run happens
// inside a virtual appliance made for it under the system temp dir and
// removed afterwards.
//
// Run (a RelWithDebInfo build; Google Benchmark's flags pass through):
//   cmake --build build-bench --target autoblock_bench
//   build-bench/bench/autoblock_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "appliance_bench.h"
#include "slib/autoblock.h"
#include "slib/durable.h"

namespace {

using benchsupport::Clock;
using benchsupport::Timed;

// The bare side writes next to the list, as the addition does, but replaces
// a file of its own, so that the list keeps its N records for the library.
constexpr const char *kBareTmp = "/etc/vemoIPs.deny.bare";
constexpr const char *kBareTarget = "/etc/vemoIPs.deny.copy";

std::string Address(int i)
{
    return "10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250 + 1);
}

std::string MakeList(int n, uint32_t now)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(n) * AUTOBLOCK_RECORD_SIZE);
    for (int i = 0; i < n; ++i) {
        const uint32_t t = now - static_cast<uint32_t>(n - i);
        const unsigned char time[4] = {static_cast<unsigned char>(t >> 24), static_cast<unsigned char>(t >> 16),
                                       static_cast<unsigned char>(t >> 8), static_cast<unsigned char>(t)};
        bytes.append(reinterpret_cast<const char *>(time), 4);
        in_addr a{};
        ::inet_pton(AF_INET, Address(i).c_str(), &a);
        bytes.append(reinterpret_cast<const char *>(&a.s_addr), 4);
    }
    return bytes;
}

bool WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done <= 0) return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool ReadAll(const char *path, std::string &out)
{
    out.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

// The bare durable replacement: the list read, its copy and one record
// written to a new file, synced, renamed, the folder synced.
bool BareReplace(std::string &scratch, const unsigned char record[8])
{
    if (!ReadAll(SZF_AUTOBLOCK_DENY, scratch)) return false;
    const int fd = ::open(kBareTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, scratch.data(), scratch.size()) &&
              WriteAll(fd, reinterpret_cast<const char *>(record), 8);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && slib::RenameDurably(kBareTmp, kBareTarget) == slib::RenameOutcome::kDone;
}

void BM_AddVsBareReplace(benchmark::State &state)
{
    const int records = static_cast<int>(state.range(0));
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    const std::string list = MakeList(records, now);
    const int fd = ::open(SZF_AUTOBLOCK_DENY, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !WriteAll(fd, list.data(), list.size()) || ::close(fd) != 0) {
        state.SkipWithError("cannot write the list");
        return;
    }

    Clock lib, bare;
    std::string scratch;
    long turn = 0;
    for (auto _ : state) {
        const std::string addr = Address(static_cast<int>(turn % records));
        bool ok = Timed(lib, [&] { return VEMOAutoBlockIPAdd(addr.c_str()) == 0; });
        const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
        unsigned char record[8] = {static_cast<unsigned char>(t >> 24), static_cast<unsigned char>(t >> 16),
                                   static_cast<unsigned char>(t >> 8), static_cast<unsigned char>(t)};
        in_addr a{};
        ::inet_pton(AF_INET, addr.c_str(), &a);
        std::memcpy(record + 4, &a.s_addr, 4);
        ok = ok && Timed(bare, [&] { return BareReplace(scratch, record); });
        if (!ok) {
            state.SkipWithError("a replacement failed");
            break;
        }
        ++turn;
    }
    struct stat st {};
    ::stat(SZF_AUTOBLOCK_DENY, &st);
    if (turn > 0 && bare.wall > 0 && bare.cpu > 0) {
        const double n = static_cast<double>(turn);
        state.counters["lib_ms"] = lib.wall * 1e3 / n;
        state.counters["bare_ms"] = bare.wall * 1e3 / n;
        state.counters["ratio"] = lib.wall / bare.wall;
        state.counters["lib_cpu_ms"] = lib.cpu * 1e3 / n;
        state.counters["bare_cpu_ms"] = bare.cpu * 1e3 / n;
        state.counters["cpu_ratio"] = lib.cpu / bare.cpu;
        state.counters["bytes"] = static_cast<double>(st.st_size);
    }
}
// Real time decides the number of additions: both sides wait for the disk.
BENCHMARK(BM_AddVsBareReplace)->Arg(1000)->Arg(100000)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kNone); }
