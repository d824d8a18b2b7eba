// Recording a library failure against its bare limit, side by side: every
// SLIBErrSet captures the call stack, so the least a failure can cost is one
// backtrace() of the same stack. Anything above that (rendering the frames
// as text, allocating for them) is paid by every failure, read or not.
//   - BM_ErrSet: SLIBErrSet alone;
//   - BM_BareBacktrace: backtrace() into a 64-entry array alone;
//   - BM_ErrSetVsBare: the two in turns, each batch timed on its own, so
//     that a change of the machine's load hits both alike. Counters: CPU
//     time of each per call, in nanoseconds, and their ratio.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <time.h>

#include "slib/err.h"

namespace {

// The first backtrace() of a process loads the unwinder; keep that out of
// every measurement.
void WarmUp()
{
    void *frames[SLIB_ERR_MAX_FRAMES];
    benchmark::DoNotOptimize(backtrace(frames, SLIB_ERR_MAX_FRAMES));
    SLIBErrSet(SLIB_ERR_WRITE, "err_bench", __LINE__);
}

// Both sides are called from the same depth, below a frame that cannot be
// inlined, so that they walk stacks of the same height.
__attribute__((noinline)) void LibOnce(int i)
{
    SLIBErrSet(SLIB_ERR_WRITE, "err_bench", i);
}

__attribute__((noinline)) int BareOnce(void **frames)
{
    const int n = backtrace(frames, SLIB_ERR_MAX_FRAMES);
    benchmark::DoNotOptimize(frames);
    return n;
}

void BM_ErrSet(benchmark::State &state)
{
    WarmUp();
    int i = 0;
    for (auto _ : state) {
        LibOnce(++i);
    }
    SLIBErrBacktraceFree();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ErrSet)->Unit(benchmark::kNanosecond);

void BM_BareBacktrace(benchmark::State &state)
{
    WarmUp();
    void *frames[SLIB_ERR_MAX_FRAMES];
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareOnce(frames));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBacktrace)->Unit(benchmark::kNanosecond);

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Batches of calls, so that reading the clock is small against what is timed.
constexpr int kBatch = 256;

void BM_ErrSetVsBare(benchmark::State &state)
{
    WarmUp();
    void *frames[SLIB_ERR_MAX_FRAMES];
    double lib = 0;
    double bare = 0;
    long calls = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i) LibOnce(i);
        const double t1 = ThreadCpuSeconds();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(BareOnce(frames));
        const double t2 = ThreadCpuSeconds();
        lib += t1 - t0;
        bare += t2 - t1;
        calls += kBatch;
    }
    SLIBErrBacktraceFree();
    if (calls > 0 && bare > 0) {
        state.counters["lib_cpu_ns"] = lib * 1e9 / static_cast<double>(calls);
        state.counters["bare_cpu_ns"] = bare * 1e9 / static_cast<double>(calls);
        state.counters["cpu_ratio"] = lib / bare;
    }
}
BENCHMARK(BM_ErrSetVsBare)->Unit(benchmark::kMicrosecond);

}  // namespace
