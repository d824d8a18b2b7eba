// The flash phase of a full standard update (16 MiB flash: zImage, rd.gz
// and AllLib.tgz rewritten, 15 MiB of images), against its bare limit in
// the same kind of virtual appliance on the same devices: one process that
// unlocks and erases each partition with the same MTD requests, copies the
// image in 16 KiB chunks and reads it back in 8 KiB chunks
// (flash_bare_copy). Both are whole runs in fresh appliances, taken in
// turns in the same iteration, with the start of an empty run beside them:
// "ratio" compares the runs less that start. "flash_phase_ratio" and
// "flash_phase_cpu_ratio" take the flash phase alone: the updater's run less
// the same run with a package without images (start, directory, plan, logs
// and the commands at the end), against the bare run less its start, in
// wall time and in the CPU time of the appliance's processes. On a shared
// machine the CPU figure is the one to read: the wall-time differences are
// of runs ten times longer than the phase.
//
// A second pair times the progress records alone: the updater's writer,
// called as the flash phase calls it, against bare writes of the same
// records to a descriptor kept open.
//
// BRIMBOX_BASELINE_UPDATER=path adds the flash phase of another updater
// binary (an earlier build) to the same turns, for a before/after ratio
// measured side by side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "appliance_bench.h"
#include "package.h"
#include "root_layout.h"
#include "sandbox.h"

namespace fs = std::filesystem;

void UPDTSetProgress(char stage, int value);  // the updater's own writer, linked in

namespace {

struct Image {
    const char *file;
    const char *device;
    uint64_t size;
};
const Image kImages[] = {
    {"zImage", "/dev/mtd1", 0x200000}, {"rd.bin", "/dev/mtd2", 0x400000}, {"AllLib.tgz", "/dev/mtd3", 0x900000}};
constexpr uint64_t kImageBytes = 0x200000 + 0x400000 + 0x900000;

// A standard appliance and a package of the three images (or of none).
std::vector<std::pair<std::string, uint64_t>> PackageImages(bool images)
{
    std::vector<std::pair<std::string, uint64_t>> out;
    if (images) {
        for (const Image &i : kImages) out.emplace_back(i.file, i.size);
    }
    return out;
}

class Root {
public:
    explicit Root(const std::string &updater = UPDATER_BIN, bool images = true)
        : box_(sim::CreateOptions{}, PackageImages(images), updater)
    {
        fs::copy_file(BARE_COPY_BIN, root() + "/bin/flash_bare_copy");
    }
    const std::string &root() const { return box_.root(); }

private:
    benchsupport::UpdateRoot box_;
};

// CPU time (user and system) of every process of the runs waited for so
// far: the appliance's processes are all reaped by the time a run returns.
double ChildrenCpu()
{
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// Wall time of a run; its CPU time is added to *cpu.
double TimeRun(const Root &r, const std::vector<std::string> &argv, double *cpu = nullptr)
{
    const double cpu0 = ChildrenCpu();
    const auto start = std::chrono::steady_clock::now();
    const int rc = sim::RunProgram(r.root(), argv);
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) throw std::runtime_error("run failed: " + argv[0] + " status " + std::to_string(rc));
    if (cpu != nullptr) *cpu += ChildrenCpu() - cpu0;
    return std::chrono::duration<double>(end - start).count();
}

std::vector<std::string> BareCopyArgv()
{
    std::vector<std::string> argv = {"/bin/flash_bare_copy"};
    for (const Image &i : kImages) {
        argv.push_back(std::string("/volume1/upd@te/") + i.file);
        argv.push_back(i.device);
    }
    return argv;
}

// "-g" writes and verifies without the backup and the migration: the run is
// the plan, unlock, erase, write, verify and directory updates.
const std::vector<std::string> kUpdaterArgv = {"/volume1/upd@te/updater", "-g"};

void BM_FlashPhaseAgainstBareCopy(benchmark::State &state)
{
    const char *baseline = std::getenv("BRIMBOX_BASELINE_UPDATER");
    double start = 0, bare = 0, updater = 0, before = 0, empty = 0;
    double cpuStart = 0, cpuBare = 0, cpuUpdater = 0, cpuEmpty = 0, cpuBefore = 0;
    for (auto _ : state) {
        double thisRun = 0;
        {
            Root r;
            start += TimeRun(r, {"/bin/true"}, &cpuStart);
        }
        {
            Root r;
            bare += TimeRun(r, BareCopyArgv(), &cpuBare);
        }
        {
            Root r;
            thisRun = TimeRun(r, kUpdaterArgv, &cpuUpdater);
            updater += thisRun;
        }
        // The same run with a package without images: everything but the
        // writes and verifications (start, directory, plan, logs, the
        // commands at the end), so that the difference is the flash phase.
        {
            Root r(UPDATER_BIN, false);
            empty += TimeRun(r, kUpdaterArgv, &cpuEmpty);
        }
        if (baseline != nullptr) {
            Root r(baseline);
            before += TimeRun(r, kUpdaterArgv, &cpuBefore);
        }
        state.SetIterationTime(thisRun);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["start_ms"] = start / n * 1e3;
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["updater_ms"] = updater / n * 1e3;
    state.counters["empty_package_ms"] = empty / n * 1e3;
    state.counters["ratio"] = (updater - start) / (bare - start);
    // The flash phase alone: the run less the same run without images,
    // against the bare copy less its process start.
    state.counters["flash_phase_ratio"] = (updater - empty) / (bare - start);
    // The same in CPU time, which the machine's other load moves far less.
    state.counters["flash_phase_cpu_ratio"] = (cpuUpdater - cpuEmpty) / (cpuBare - cpuStart);
    state.counters["whole_run_ratio"] = updater / bare;
    if (baseline != nullptr) {
        state.counters["baseline_ms"] = before / n * 1e3;
        state.counters["baseline_ratio"] = (before - start) / (bare - start);
        // Against this build's run without images, which does the same
        // fixed work as the earlier build's (close enough for a before/after).
        state.counters["baseline_flash_phase_cpu_ratio"] = (cpuBefore - cpuEmpty) / (cpuBare - cpuStart);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_FlashPhaseAgainstBareCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The records of the flash phase of these images: one per 16 KiB written and
// one per 8 KiB verified, from 60 to 100.
constexpr int kRecords = static_cast<int>(kImageBytes / 16384 + kImageBytes / 8192);

int Value(int i)
{
    return 60 + static_cast<int>(static_cast<int64_t>(i) * 40 / kRecords);
}

// Inside an appliance (the writer's path is the appliance's /tmp): the
// writer's records, then the same records written bare to an open file.
// The two times come back through a file of the root.
void BM_ProgressRecords(benchmark::State &state)
{
    Root r;
    double writer = 0, bare = 0;
    for (auto _ : state) {
        const int rc = sim::RunFunction(r.root(), [] {
            using Clock = std::chrono::steady_clock;
            ::unlink("/tmp/update.progress");
            const auto t0 = Clock::now();
            for (int i = 0; i < kRecords; ++i) UPDTSetProgress('P', Value(i));
            const auto t1 = Clock::now();
            const int fd = ::open("/tmp/bare.progress", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return 1;
            for (int i = 0; i < kRecords; ++i) {
                char record[64];
                const int len = std::snprintf(record, sizeof record, "%c:%d:      ", 'P', Value(i));
                if (::pwrite(fd, record, static_cast<size_t>(len), 0) != len) return 1;
            }
            const auto t2 = Clock::now();
            ::close(fd);
            std::ofstream("/tmp/bench.times") << std::chrono::duration<double>(t1 - t0).count() << ' '
                                              << std::chrono::duration<double>(t2 - t1).count() << '\n';
            return 0;
        });
        if (rc != 0) throw std::runtime_error("progress records failed");
        double w = 0, b = 0;
        std::ifstream(r.root() + "/tmp/bench.times") >> w >> b;
        writer += w;
        bare += b;
        state.SetIterationTime(w);
    }
    const double n = static_cast<double>(state.iterations()) * kRecords;
    state.counters["records"] = kRecords;
    state.counters["us_per_record"] = writer / n * 1e6;
    state.counters["bare_us_per_record"] = bare / n * 1e6;
    state.counters["ratio"] = writer / bare;
}
BENCHMARK(BM_ProgressRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
