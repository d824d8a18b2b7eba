// A crontab job set and the download settings written, inside a virtual
// appliance, each against the bare durable replacement of the same file
// with the same final bytes (slib::WriteFileDurably: temporary file,
// fsync, rename, fsync of the folder) in the same turns.
//
// The job set rewrites the crontab once (and reads the cron pid file, which
// is absent here: no daemon to signal). The download settings are written
// key by key, each key its own durable rewrite of "/etc/vemoinfo.conf", so
// their bare limit is one replacement of the whole file.
#include <cstdio>
#include <string>

#include "appliance_bench.h"
#include "slib/cron.h"
#include "slib/durable.h"
#include "slib/grabwell.h"

namespace {

using benchsupport::Clock;
using benchsupport::Timed;

std::string Read(const char *path)
{
    std::string text;
    if (FILE *f = std::fopen(path, "re")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

void Report(benchmark::State &state, const Clock &lib, const Clock &bare, long turns)
{
    if (turns == 0 || bare.cpu <= 0 || bare.wall <= 0) return;
    const double n = static_cast<double>(turns);
    state.counters["lib_cpu_us"] = lib.cpu * 1e6 / n;
    state.counters["bare_cpu_us"] = bare.cpu * 1e6 / n;
    state.counters["cpu_ratio"] = lib.cpu / bare.cpu;
    state.counters["lib_wall_us"] = lib.wall * 1e6 / n;
    state.counters["bare_wall_us"] = bare.wall * 1e6 / n;
    state.counters["wall_ratio"] = lib.wall / bare.wall;
}

// A crontab of n jobs; the one in the middle changes its minute every turn.
void BM_ScheduleSetVsBare(benchmark::State &state)
{
    const int jobs = static_cast<int>(state.range(0));
    std::string crontab = "SHELL=/bin/sh\nPATH=/usr/vemo/bin:/sbin:/bin:/usr/sbin:/usr/bin\n";
    for (int i = 0; i < jobs; ++i) {
        crontab += "0\t3\t*\t*\t*\troot\t/usr/vemo/bin/job" + std::to_string(i) + " --all\n";
    }
    if (!slib::WriteFileDurably(SZF_CRONTAB, crontab.data(), crontab.size())) {
        state.SkipWithError("no crontab");
        return;
    }
    VEMOSCHEDULE s{};
    s.weekdays = 34;
    s.firstHour = 3;
    s.lastHour = 3;
    std::snprintf(s.szCommand, sizeof s.szCommand, "/usr/vemo/bin/job%d --all", jobs / 2);
    Clock lib, bare;
    long turns = 0;
    for (auto _ : state) {
        s.minute = static_cast<int>(turns % 60);
        if (!Timed(lib, [&] { return VEMOScheduleSet(&s) == 0; })) {
            state.SkipWithError("set failed");
            break;
        }
        const std::string result = Read(SZF_CRONTAB);
        if (!Timed(bare, [&] { return slib::WriteFileDurably(SZF_CRONTAB, result.data(), result.size()); })) {
            state.SkipWithError("bare write failed");
            break;
        }
        ++turns;
    }
    Report(state, lib, bare, turns);
}
BENCHMARK(BM_ScheduleSetVsBare)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_GrabwellInfoSetVsBare(benchmark::State &state)
{
    VEMOGRABWELLINFO g{};
    g.enabled = 1;
    g.btEncrypt = GRABWELL_BTENCRYPT_AUTO;
    std::snprintf(g.szNzbServer, sizeof g.szNzbServer, "news.example.com");
    Clock lib, bare;
    long turns = 0;
    for (auto _ : state) {
        g.maxTasks = static_cast<int>(turns % 100);
        if (!Timed(lib, [&] { return VEMOGrabwellInfoSet(&g) == 0; })) {
            state.SkipWithError("set failed");
            break;
        }
        const std::string result = Read(SZF_VEMOINFO_CONF);
        if (!Timed(bare, [&] { return slib::WriteFileDurably(SZF_VEMOINFO_CONF, result.data(), result.size()); })) {
            state.SkipWithError("bare write failed");
            break;
        }
        ++turns;
    }
    Report(state, lib, bare, turns);
}
BENCHMARK(BM_GrabwellInfoSetVsBare)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kNone); }
