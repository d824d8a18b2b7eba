// What the benchmarks that work on the appliance's own paths share: a
// virtual appliance made for the run under the system temp dir (removed
// afterwards) that the whole run happens in, and the CPU and wall clocks
// both sides of a comparison are read with.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "package.h"
#include "root_layout.h"
#include "sandbox.h"
#include "slib/file.h"

namespace benchsupport {

// A directory removed with its content when the run ends.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brimbox-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A fresh appliance for a whole update: a root made with options (a flash
// and the default fixtures whatever they say), a package of the next build
// with images in "/volume1/upd@te", and the updater binary beside it.
// Removed with everything in it when it goes.
class UpdateRoot {
public:
    UpdateRoot(sim::CreateOptions options, const std::vector<std::pair<std::string, uint64_t>> &images,
               const std::string &updater)
        : root_(dir_.path() + "/r")
    {
        options.fixtures = sim::DefaultFixtures();
        options.flash.enabled = true;
        std::string err = sim::CreateRoot(root_, options);
        sim::PackageOptions p;
        p.unique = options.unique.empty() ? sim::DefaultUnique(options.model) : options.unique;
        p.buildNumber = options.buildNumber + 1;
        p.images = images;
        if (err.empty()) err = sim::CreatePackage(root_ + "/volume1/upd@te", p);
        if (!err.empty()) throw std::runtime_error(err);
        std::filesystem::copy_file(updater, root_ + "/volume1/upd@te/updater");
    }
    const std::string &root() const { return root_; }

private:
    ScratchDir dir_;
    std::string root_;
};

// Runs the benchmarks named on the command line (Google Benchmark's flags
// pass through) inside a virtual appliance with the default fixtures and
// the given accounts; the exit status of the run.
inline int RunInAppliance(int argc, char **argv, sim::Accounts accounts)
{
    const ScratchDir scratch;
    const std::string root = scratch.path() + "/root";
    sim::CreateOptions options;
    options.fixtures = sim::DefaultFixtures();
    options.accounts = accounts;
    const std::string error = sim::CreateRoot(root, options);
    if (!error.empty()) {
        std::fprintf(stderr, "cannot make an appliance root: %s\n", error.c_str());
        return 1;
    }
    return sim::RunFunction(root, [&] {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
        if (SLIBFileLockCheckDir() != 0) return 1;  // the lock files exist before the first timing
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::cout.flush();
        std::fflush(nullptr);  // the sandbox ends this process with _exit
        return 0;
    });
}

inline double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double WallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU and wall time of a part of a turn, added up over the run.
struct Clock {
    double cpu = 0, wall = 0;
};

// Runs fn (which says whether it worked) and adds its times to clock.
template <typename Fn>
bool Timed(Clock &clock, Fn &&fn)
{
    const double w0 = WallSeconds();
    const double c0 = ThreadCpuSeconds();
    const bool ok = fn();
    clock.cpu += ThreadCpuSeconds() - c0;
    clock.wall += WallSeconds() - w0;
    return ok;
}

// printf into a std::string (names and lines of generated accounts; at
// most 511 bytes).
inline std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace benchsupport
