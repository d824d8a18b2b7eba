// The group database against the bare cost of the files it keeps, for
// appliances of 1,000 and 10,000 local groups (ids from 65536 up, each with
// one member, alice, and a description line; the fixture accounts as users):
//
//   BM_BuildVsBareWrite/<groups>
//     VEMOGroupDBRebuild (the whole set built under "/tmp/.db.group.tmp"
//     from "/etc/group" and "/etc/group_desc", members checked against the
//     user database, and renamed over the live one), against writing the
//     same two files once the durable way (a temporary file each, written,
//     fsynced, renamed, the folder fsynced): what keeping the cache costs
//     over keeping the files alone.
//
//   BM_SetVsBareWrite/<groups>
//     One VEMOGroupSet (an update of one group's members, its id kept: the
//     locks, the open and check of the set, the records replaced, both files
//     rewritten from the cache and made durable, the sync times), against the
//     same bare write of the two files with the bytes the set writes.
//
//   Counters: lib_ms and bare_ms (wall time per operation, fsyncs included),
//   lib_cpu_ms and bare_cpu_ms (CPU time of the thread), ratio (wall) and
//   cpu_ratio. Both sides take turns in the same iterations.
//
// The library works on the appliance's own paths, so the whole run happens
// inside a virtual appliance made for it under the system temp dir and
// removed afterwards.
//
// Run (a RelWithDebInfo build; Google Benchmark's flags pass through):
//   cmake --build build-bench --target group_db_bench
//   build-bench/bench/group_db_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_bench.h"
#include "slib/file.h"
#include "slib/group.h"

namespace {

using benchsupport::Clock;
using benchsupport::ThreadCpuSeconds;
using benchsupport::Timed;
using benchsupport::WallSeconds;

std::string Read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The bare limit of keeping a text file: a temporary file written, synced,
// renamed over the file, and the folder synced.
bool BareWrite(const char *path, const std::string &text)
{
    const std::string tmp = std::string(path) + ".bare";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path) != 0) return false;
    const int dir = ::open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

// Group files of n groups, written in place; the cache of another size goes.
void MakeGroups(int n)
{
    std::string group = "#$_@GID__INDEX@_$" + std::to_string(65535 + n) + "$\nroot:x:0:\nusers:x:100:\n";
    std::string desc;
    char line[128];
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, "g%06d:x:%d:alice\n", i, 65536 + i);
        group += line;
        std::snprintf(line, sizeof line, "g%06d:Group number %d of the bench\n", i, i);
        desc += line;
    }
    std::ofstream(SZF_GROUP, std::ios::binary | std::ios::trunc) << group;
    std::ofstream(SZF_GROUP_DESC, std::ios::binary | std::ios::trunc) << desc;
    for (const char *suffix : {SZ_GROUP_DB_NAME, SZ_GROUP_DB_GID, SZ_GROUP_DB_DESC}) {
        ::unlink((std::string(SZD_GROUP_DB) + suffix).c_str());
    }
}

void Report(benchmark::State &state, const Clock &lib, const Clock &bare, int64_t n)
{
    if (n == 0 || bare.wall <= 0 || bare.cpu <= 0) return;
    state.counters["lib_ms"] = lib.wall * 1e3 / static_cast<double>(n);
    state.counters["bare_ms"] = bare.wall * 1e3 / static_cast<double>(n);
    state.counters["lib_cpu_ms"] = lib.cpu * 1e3 / static_cast<double>(n);
    state.counters["bare_cpu_ms"] = bare.cpu * 1e3 / static_cast<double>(n);
    state.counters["ratio"] = lib.wall / bare.wall;
    state.counters["cpu_ratio"] = lib.cpu / bare.cpu;
}

void BM_BuildVsBareWrite(benchmark::State &state)
{
    MakeGroups(static_cast<int>(state.range(0)));
    // The user cache and a first group set exist before the first timing.
    if (VEMOGroupDBRebuild() != 0) {
        state.SkipWithError("the first build failed");
        return;
    }
    const std::string group = Read(SZF_GROUP);
    const std::string desc = Read(SZF_GROUP_DESC);
    Clock lib, bare;
    int64_t n = 0;
    for (auto _ : state) {
        if (!Timed(lib, [] { return VEMOGroupDBRebuild() == 0; })) {
            state.SkipWithError("a build failed");
            break;
        }
        if (!Timed(bare, [&] { return BareWrite(SZF_GROUP, group) && BareWrite(SZF_GROUP_DESC, desc); })) {
            state.SkipWithError("a bare write failed");
            break;
        }
        ++n;
    }
    Report(state, lib, bare, n);
}
BENCHMARK(BM_BuildVsBareWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetVsBareWrite(benchmark::State &state)
{
    const int groups = static_cast<int>(state.range(0));
    MakeGroups(groups);
    char name[16];
    std::snprintf(name, sizeof name, "g%06d", groups / 2);
    char alice[] = "alice";
    char bob[] = "bob";
    char *withAlice[] = {alice, nullptr};
    char *withBob[] = {bob, nullptr};
    VEMOGROUP g{};
    g.szName = name;
    g.gid = -1;
    g.ppszMember = withBob;
    // The caches are built, and the files are in the form the set writes.
    if (VEMOGroupSet(name, &g) != 0) {
        state.SkipWithError("the first set failed");
        return;
    }
    const std::string desc = Read(SZF_GROUP_DESC);
    Clock lib, bare;
    int64_t n = 0;
    for (auto _ : state) {
        // Every set changes the group: its members go back and forth.
        g.ppszMember = n % 2 == 0 ? withAlice : withBob;
        if (!Timed(lib, [&] { return VEMOGroupSet(name, &g) == 0; })) {
            state.SkipWithError("a set failed");
            break;
        }
        // The bare side writes other bytes than the set's only in one
        // member's name: the same amount of work. Its rewrite of the files
        // behind the cache's back would make the next set rebuild the
        // cache, so their times are put back as the set left them.
        struct stat groupTimes{}, descTimes{};
        ::stat(SZF_GROUP, &groupTimes);
        ::stat(SZF_GROUP_DESC, &descTimes);
        const std::string current = Read(SZF_GROUP);
        if (!Timed(bare, [&] { return BareWrite(SZF_GROUP, current) && BareWrite(SZF_GROUP_DESC, desc); })) {
            state.SkipWithError("a bare write failed");
            break;
        }
        const timespec gt[2] = {groupTimes.st_atim, groupTimes.st_mtim};
        const timespec dt[2] = {descTimes.st_atim, descTimes.st_mtim};
        ::utimensat(AT_FDCWD, SZF_GROUP, gt, 0);
        ::utimensat(AT_FDCWD, SZF_GROUP_DESC, dt, 0);
        ++n;
    }
    Report(state, lib, bare, n);
}
BENCHMARK(BM_SetVsBareWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kLocal); }
