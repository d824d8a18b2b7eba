// What recording the durability points costs a run (docs/appliance.md,
// "The power cut and the files"): a whole standard update (backup of the
// 16 MiB flash, zImage, rd.gz and AllLib.tgz rewritten, the migration, the
// clean-up), in a fresh virtual appliance that records its points
// ("power.record=yes"), against its bare limit: the same update in the same
// kind of appliance without the recording. Both are whole runs, taken in
// turns in the same iteration. "ratio" is the wall time, "cpu_ratio" the CPU
// time of the appliance's processes, which the machine's other load moves
// far less. The recording's own work (the power-on walk and the copies the
// points make, 16 MiB of backup among them) is part of the run and of the
// CPU time of the runner, which is this process: "runner_cpu_ms" shows it.
//
// BRIMBOX_BASELINE_SHIM=path (an earlier build's libvemosim.so) adds the
// same update without the recording, with that library preloaded instead
// of this build's, to the same turns: "shim_ratio" is this build's library
// against the earlier one where nothing is recorded.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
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

namespace {

// A standard update of three images.
class Root {
public:
    explicit Root(bool record, const char *shim = nullptr)
        : box_(sim::CreateOptions{}, {{"zImage", 0x200000}, {"rd.bin", 0x400000}, {"AllLib.tgz", 0x900000}}, UPDATER_BIN)
    {
        if (record) std::ofstream(sim::SettingsPath(root()), std::ios::app) << "power.record=yes\n";
        if (shim != nullptr) {
            fs::copy_file(shim, root() + "/usr/lib/vemosim/libvemosim.so", fs::copy_options::overwrite_existing);
        }
    }
    const std::string &root() const { return box_.root(); }

private:
    benchsupport::UpdateRoot box_;
};

double Seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double Cpu(int who)
{
    struct rusage ru {};
    ::getrusage(who, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

struct Times {
    double wall = 0, cpu = 0, runnerCpu = 0;
};

// One whole update; its wall time, the CPU time of the appliance's
// processes and this process's own (the runner's power-on walk and rebuild).
void TimeRun(const Root &r, Times &t)
{
    const double cpu0 = Cpu(RUSAGE_CHILDREN), self0 = Cpu(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    sim::RunOptions run;
    run.uptimeSeconds = 100;
    const int rc = sim::RunProgram(r.root(), {"/volume1/upd@te/updater"}, run);
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) throw std::runtime_error("update failed: status " + std::to_string(rc));
    t.wall += std::chrono::duration<double>(end - start).count();
    t.cpu += Cpu(RUSAGE_CHILDREN) - cpu0;
    t.runnerCpu += Cpu(RUSAGE_SELF) - self0;
}

void BM_UpdateRecordingItsPoints(benchmark::State &state)
{
    const char *baseline = std::getenv("BRIMBOX_BASELINE_SHIM");
    Times plain, recording, before;
    for (auto _ : state) {
        const double wall0 = recording.wall;
        {
            const Root r(false);
            TimeRun(r, plain);
        }
        {
            const Root r(true);
            TimeRun(r, recording);
        }
        if (baseline != nullptr) {
            const Root r(false, baseline);
            TimeRun(r, before);
        }
        state.SetIterationTime(recording.wall - wall0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain.wall / n * 1e3;
    state.counters["recording_ms"] = recording.wall / n * 1e3;
    state.counters["ratio"] = recording.wall / plain.wall;
    state.counters["cpu_ratio"] = (recording.cpu + recording.runnerCpu) / (plain.cpu + plain.runnerCpu);
    state.counters["runner_cpu_ms"] = recording.runnerCpu / n * 1e3;
    if (baseline != nullptr) {
        state.counters["baseline_ms"] = before.wall / n * 1e3;
        state.counters["shim_ratio"] = plain.wall / before.wall;
        state.counters["shim_cpu_ratio"] = plain.cpu / before.cpu;
    }
}
BENCHMARK(BM_UpdateRecordingItsPoints)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
