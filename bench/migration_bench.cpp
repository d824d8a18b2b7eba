// The configuration migration of a whole update, against its bare limit.
//
// One turn updates two fresh appliances with the same package: one running
// build 424 with the configuration that build left (every pre-flash step,
// the database step and most sections of the configuration update run, with
// the configuration saved before the first of them), and one running build
// 903 (only the steps without a gate). The difference of the two runs is
// what the migration costs. Its bare limit: writing the files the migration
// changed, with the bytes it gave them, each durably (a temporary file,
// fsync, rename, the folder's fsync), in a third fresh build-424 root; and
// starting as many processes as the database step does (17, one each, in
// one appliance; the appliance's own start is taken off).
//
// "ratio" is migration / bare in wall time; "cpu_ratio" in the CPU time of
// all processes (this one's and the appliances'). On a loaded machine the
// CPU figure is the one to read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "appliance_bench.h"
#include "package.h"
#include "root_layout.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

double ChildrenCpu()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const auto secs = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}

sim::CreateOptions OldBuild(int build)
{
    sim::CreateOptions o;
    o.buildNumber = build;
    o.accounts = sim::Accounts::kLocal;
    o.oldConfig = true;
    return o;
}

// An appliance running build with that build's configuration, and the
// next build's package.
class OldRoot {
public:
    explicit OldRoot(int build) : box_(OldBuild(build), {{"zImage", 0x60000}}, UPDATER_BIN) {}
    const std::string &root() const { return box_.root(); }

private:
    benchsupport::UpdateRoot box_;
};

double TimeUpdate(const OldRoot &r, double *cpu)
{
    sim::RunOptions run;
    run.uptimeSeconds = 60;
    const double cpu0 = ChildrenCpu();
    const auto start = std::chrono::steady_clock::now();
    const int rc = sim::RunProgram(r.root(), {"/volume1/upd@te/updater"}, run);
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) throw std::runtime_error("update failed with " + std::to_string(rc));
    *cpu += ChildrenCpu() - cpu0;
    return std::chrono::duration<double>(end - start).count();
}

std::string Read(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The regular files of the configuration the update changed or made, with
// their new bytes (the work directory, logs and the library's caches left out).
std::map<std::string, std::string> ChangedFiles(const std::string &before, const std::string &after)
{
    std::map<std::string, std::string> out;
    for (const char *top : {"/etc", "/usr/vemo/etc", "/var/packages", "/volume1/NetBackup", "/volume1/.@pgsql_upgrade"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(after + top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file() || it->is_symlink()) continue;
            const std::string rel = it->path().string().substr(after.size());
            const std::string now = Read(it->path());
            if (!fs::exists(before + rel) || Read(before + rel) != now) out[rel] = now;
        }
    }
    return out;
}

bool WriteDurably(const std::string &path, const std::string &bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    const std::string temp = path + ".bare";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
    const int dir = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    return ok;
}

void BM_MigrationAgainstBareWrites(benchmark::State &state)
{
    double old = 0, migrated = 0, bare = 0, cpuOld = 0, cpuMigrated = 0, cpuBare = 0;
    size_t files = 0;
    for (auto _ : state) {
        const OldRoot reference(424);
        const OldRoot done(424);
        old += TimeUpdate(done, &cpuOld);
        const OldRoot already(903);
        migrated += TimeUpdate(already, &cpuMigrated);

        const auto changed = ChangedFiles(reference.root(), done.root());
        files = changed.size();
        const OldRoot target(424);
        const double cpu0 = ChildrenCpu();
        const auto start = std::chrono::steady_clock::now();
        for (const auto &[rel, bytes] : changed) {
            if (!WriteDurably(target.root() + rel, bytes)) throw std::runtime_error("cannot write " + rel);
        }
        // The database step's programs, one process each, started in one
        // appliance; less the start of an appliance running nothing.
        if (sim::RunProgram(target.root(), {"/bin/sh", "-c", "for i in $(seq 17); do /bin/true; done"}) != 0) {
            throw std::runtime_error("cannot start the programs");
        }
        bare += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuBare += ChildrenCpu() - cpu0;
        const double cpu1 = ChildrenCpu();
        const auto empty = std::chrono::steady_clock::now();
        if (sim::RunProgram(target.root(), {"/bin/true"}) != 0) throw std::runtime_error("cannot start");
        bare -= std::chrono::duration<double>(std::chrono::steady_clock::now() - empty).count();
        cpuBare -= ChildrenCpu() - cpu1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["update_424_ms"] = old / n * 1e3;
    state.counters["update_903_ms"] = migrated / n * 1e3;
    state.counters["migration_ms"] = (old - migrated) / n * 1e3;
    state.counters["bare_ms"] = bare / n * 1e3;
    state.counters["files"] = static_cast<double>(files);
    state.counters["ratio"] = (old - migrated) / bare;
    state.counters["cpu_ratio"] = (cpuOld - cpuMigrated) / cpuBare;
}
BENCHMARK(BM_MigrationAgainstBareWrites)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
