// Settings files and locks against their bare limits, side by side:
//   - rewriting one key of a 100-line and of a 10,000-line file with
//     SLIBFileSetKeyValue, against copying the file to a temporary file,
//     fsync, rename and fsync of the directory (the least any rewrite that
//     survives a power cut must do);
//   - reading one key (the last line) of a 10,000-line file, against reading
//     its lines without looking at them;
//   - taking and releasing an uncontended settings lock, against open, flock,
//     unlock and close of the same lock file.
// The locks live under /tmp/lock, so the whole run happens inside a virtual
// appliance made for it in a directory of its own under the system temp dir
// (removed afterwards); the settings files are in the appliance's /tmp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "appliance_bench.h"
#include "slib/file.h"

namespace {

using benchsupport::ThreadCpuSeconds;
using benchsupport::WallSeconds;

namespace fs = std::filesystem;

// The appliance's /tmp, inside.
constexpr const char *kFileDir = "/tmp";

// A settings file of n lines "keyI="valueI"", made once per size.
std::string SettingsFile(int n)
{
    const std::string path = std::string(kFileDir) + "/s" + std::to_string(n) + ".conf";
    if (!fs::exists(path)) {
        FILE *f = std::fopen(path.c_str(), "w");
        for (int i = 0; i < n; ++i) std::fprintf(f, "key%d=\"value %d of the settings\"\n", i, i);
        std::fclose(f);
    }
    return path;
}

void BM_SetKeyValue(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = SettingsFile(n);
    const std::string key = "key" + std::to_string(n / 2);
    long i = 0;
    for (auto _ : state) {
        if (SLIBFileSetKeyValue(path.c_str(), key.c_str(), (i++ & 1) ? "one" : "two", "%s=\"%s\"\n") != 1) {
            state.SkipWithError("SLIBFileSetKeyValue failed");
            break;
        }
    }
}
BENCHMARK(BM_SetKeyValue)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Copy to "<file>.XXXXXX", fsync, rename, fsync of the directory: the floor
// of a rewrite that survives a power cut.
bool BareRewrite(const std::string &path)
{
    std::string tmp = path + ".XXXXXX";
    char buf[65536];
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = mkostemp(tmp.data(), O_CLOEXEC);
    ssize_t n;
    bool ok = in >= 0 && out >= 0;
    while (ok && (n = read(in, buf, sizeof buf)) > 0) ok = write(out, buf, static_cast<size_t>(n)) == n;
    ok = ok && fsync(out) == 0;
    close(in);
    ok = close(out) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) return false;
    const int dir = open(kFileDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    return ok;
}

void BM_BareRewrite(benchmark::State &state)
{
    const std::string path = SettingsFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!BareRewrite(path)) {
            state.SkipWithError("bare rewrite failed");
            break;
        }
    }
}
BENCHMARK(BM_BareRewrite)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The two above in turns, each timed on its own: the machine's load and the
// disk's mood change from one benchmark to the next, not from one turn to
// the next. Counters: CPU time (user and system) and wall time (which has
// the waits for the disk) of each per rewrite, in microseconds, and their
// ratios.
void BM_SetKeyValueVsBare(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = SettingsFile(n);
    const std::string key = "key" + std::to_string(n / 2);
    double lib = 0;
    double bare = 0;
    double libWall = 0;
    double bareWall = 0;
    long i = 0;
    for (auto _ : state) {
        const double w0 = WallSeconds();
        const double t0 = ThreadCpuSeconds();
        const int rc = SLIBFileSetKeyValue(path.c_str(), key.c_str(), (i++ & 1) ? "one" : "two", "%s=\"%s\"\n");
        const double t1 = ThreadCpuSeconds();
        const double w1 = WallSeconds();
        const bool ok = BareRewrite(path);
        const double t2 = ThreadCpuSeconds();
        const double w2 = WallSeconds();
        if (rc != 1 || !ok) {
            state.SkipWithError("rewrite failed");
            break;
        }
        lib += t1 - t0;
        bare += t2 - t1;
        libWall += w1 - w0;
        bareWall += w2 - w1;
    }
    if (i > 0 && bare > 0 && bareWall > 0) {
        state.counters["lib_cpu_us"] = lib * 1e6 / static_cast<double>(i);
        state.counters["bare_cpu_us"] = bare * 1e6 / static_cast<double>(i);
        state.counters["cpu_ratio"] = lib / bare;
        state.counters["lib_wall_us"] = libWall * 1e6 / static_cast<double>(i);
        state.counters["bare_wall_us"] = bareWall * 1e6 / static_cast<double>(i);
        state.counters["wall_ratio"] = libWall / bareWall;
    }
}
BENCHMARK(BM_SetKeyValueVsBare)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GetKeyValue(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const std::string path = SettingsFile(n);
    const std::string key = "key" + std::to_string(n - 1);
    char value[64];
    for (auto _ : state) {
        if (SLIBFileGetKeyValue(path.c_str(), key.c_str(), value, sizeof value, 0) <= 0) {
            state.SkipWithError("SLIBFileGetKeyValue failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetKeyValue)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Every line read, none looked at.
void BM_BareReadLines(benchmark::State &state)
{
    const std::string path = SettingsFile(static_cast<int>(state.range(0)));
    char *line = nullptr;
    size_t cap = 0;
    for (auto _ : state) {
        FILE *f = std::fopen(path.c_str(), "re");
        long lines = 0;
        while (getline(&line, &cap, f) > 0) ++lines;
        std::fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    std::free(line);
}
BENCHMARK(BM_BareReadLines)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- locks ----

void BM_FileLockUnlock(benchmark::State &state)
{
    for (auto _ : state) {
        if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 0) != 0 ||
            SLIBFileUnlock(SLIB_LOCK_VEMOINFO) != 0) {
            state.SkipWithError("lock or unlock failed");
            break;
        }
    }
}
BENCHMARK(BM_FileLockUnlock);

void BM_BareFlock(benchmark::State &state)
{
    for (auto _ : state) {
        const int fd = open(SLIB_LOCK_DIR "lock_vemoinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || flock(fd, LOCK_UN) != 0) {
            state.SkipWithError("bare flock failed");
            break;
        }
        close(fd);
    }
}
BENCHMARK(BM_BareFlock);

// The two above in turns of kTurn each, each turn timed on its own (a CPU
// clock read costs about as much as one of them). Counters: CPU time per
// lock and release, in nanoseconds, and the ratio.
void BM_FileLockVsBare(benchmark::State &state)
{
    constexpr int kTurn = 64;
    double lib = 0;
    double bare = 0;
    long turns = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kTurn; ++i) {
            if (ErrSLIBFileLock(SLIB_LOCK_VEMOINFO | SLIB_LOCK_EXCLUSIVE, 0) != 0 ||
                SLIBFileUnlock(SLIB_LOCK_VEMOINFO) != 0) {
                state.SkipWithError("lock or unlock failed");
                return;
            }
        }
        const double t1 = ThreadCpuSeconds();
        for (int i = 0; i < kTurn; ++i) {
            const int fd = open(SLIB_LOCK_DIR "lock_vemoinfo", O_RDONLY | O_CLOEXEC);
            if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || flock(fd, LOCK_UN) != 0) {
                state.SkipWithError("bare flock failed");
                return;
            }
            close(fd);
        }
        const double t2 = ThreadCpuSeconds();
        lib += t1 - t0;
        bare += t2 - t1;
        ++turns;
    }
    if (turns > 0 && bare > 0) {
        state.counters["lib_cpu_ns"] = lib * 1e9 / static_cast<double>(turns * kTurn);
        state.counters["bare_cpu_ns"] = bare * 1e9 / static_cast<double>(turns * kTurn);
        state.counters["cpu_ratio"] = lib / bare;
    }
}
BENCHMARK(BM_FileLockVsBare);

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kNone); }
