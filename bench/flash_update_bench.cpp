// The flash phase of a full standard update (16 MiB flash: zImage, rd.gz
// and AllLib.tgz rewritten, 15 MiB of images), timed against the bare
// limit on the same simulated flash: the same bytes copied with dd and
// compared with cmp after a plain erase. A third figure isolates what the
// per-chunk progress records cost.
//
// Each run is a whole process in a fresh virtual appliance; only the run
// itself is timed (manual time), not making the root.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "flash.h"
#include "package.h"
#include "root_layout.h"
#include "sandbox.h"

namespace fs = std::filesystem;

void UPDTSetProgress(char stage, int value);  // the updater's own writer, linked in

namespace {

const std::pair<std::string, uint64_t> kImages[] = {
    {"zImage", 0x200000}, {"rd.bin", 0x400000}, {"AllLib.tgz", 0x900000}};

class Root {
public:
    Root()
    {
        char tmpl[] = "/tmp/brimbox-bench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
        sim::CreateOptions o;
        o.fixtures = sim::DefaultFixtures();
        o.flash.enabled = true;
        std::string err = sim::CreateRoot(path_ + "/r", o);
        sim::PackageOptions p;
        p.unique = sim::DefaultUnique(o.model);
        p.buildNumber = o.buildNumber + 1;
        p.images.assign(std::begin(kImages), std::end(kImages));
        if (err.empty()) err = sim::CreatePackage(root() + "/volume1/upd@te", p);
        if (!err.empty()) throw std::runtime_error(err);
        fs::copy_file(UPDATER_BIN, root() + "/volume1/upd@te/updater");
        fs::copy_file(PROBE_BIN, root() + "/bin/probe");
    }
    ~Root() { fs::remove_all(path_); }
    std::string root() const { return path_ + "/r"; }

private:
    std::string path_;
};

double TimeRun(const Root &r, const std::vector<std::string> &argv)
{
    const auto start = std::chrono::steady_clock::now();
    const int rc = sim::RunProgram(r.root(), argv);
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) throw std::runtime_error("run failed: " + argv[0] + " status " + std::to_string(rc));
    return std::chrono::duration<double>(end - start).count();
}

// The updater's flash phase: "-g" writes and verifies without the backup
// and the migration, so the run is the plan, erase, write, verify and
// directory updates.
void BM_UpdaterFlashPhase(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Root r;
        state.ResumeTiming();
        state.SetIterationTime(TimeRun(r, {"/volume1/upd@te/updater", "-g"}));
    }
    state.SetBytesProcessed(state.iterations() * (0x200000 + 0x400000 + 0x900000));
}
BENCHMARK(BM_UpdaterFlashPhase)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The bare limit: unlock and erase each partition, dd the image onto it,
// cmp it back.
void BM_BareDdAndCmp(benchmark::State &state)
{
    const std::string script =
        "set -e\n"
        "cd /volume1/upd@te\n"
        "for p in 'zImage /dev/mtd1 2097152' 'rd.bin /dev/mtd2 4194304' 'AllLib.tgz /dev/mtd3 9961472'; do\n"
        "  set -- $p\n"
        "  probe mtd $2 rw unlock 0 $3 erase 0 $3 >/dev/null\n"
        "  dd if=$1 of=$2 bs=16384 2>/dev/null\n"
        "  cmp -n $(stat -c %s $1) $1 $2\n"
        "done\n";
    for (auto _ : state) {
        state.PauseTiming();
        Root r;
        state.ResumeTiming();
        state.SetIterationTime(TimeRun(r, {"/bin/sh", "-c", script}));
    }
    state.SetBytesProcessed(state.iterations() * (0x200000 + 0x400000 + 0x900000));
}
BENCHMARK(BM_BareDdAndCmp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One progress record as the writer does it per chunk: open, lock, write
// over the start, unlock, close. A full update writes one per 16 KiB written
// and one per 8 KiB verified: 3 per 16 KiB of image, 2880 for these images.
void BM_ProgressRecord(benchmark::State &state)
{
    Root r;
    double seconds = 0;
    const int perRun = 2880;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sim::RunFunction(r.root(), [&] {
            for (int i = 0; i < perRun; ++i) UPDTSetProgress('P', 60 + i % 40);
            return 0;
        });
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["records"] = perRun;
    state.counters["us_per_record"] = seconds * 1e6 / perRun;
}
BENCHMARK(BM_ProgressRecord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
