// The share database's change of one share against the bare cost of the
// file it produces, for an appliance of 1,000 shares:
//
//   BM_SetDumpVsBareWrite/1000
//     VEMOShareDBSet of one share (its comment changed, under its own
//     name) and VEMOShareDBDump, which rewrites "/usr/vemo/etc/smb.conf"
//     from the store (under "smb.conf.tmp": written, flushed, given its
//     mode, fsynced, renamed, the directory fsynced, the sync time
//     stored), on a store held open, as a writer holding lock_smb does;
//     against writing the same bytes once, the least that any writer of
//     a durable smb.conf must do: open a temporary file, write, fsync,
//     close, rename over smb.conf, fsync the directory.
//     The two take turns; the shares change in turn, so that each dump
//     writes another file.
//     Counters (per change): lib_ms, bare_ms (wall time, which the fsyncs
//     dominate), ratio (lib against bare, wall), lib_cpu_ms, bare_cpu_ms
//     and cpu_ratio (CPU time of the thread), bytes (the file's size).
//
// The library works on the appliance's own paths ("/usr/vemo/etc",
// "/tmp/.db.vemoshare.0942", the account caches), so the whole run
// happens inside a virtual appliance with accounts, made for it under the
// system temp dir and removed afterwards. The store is built from the
// 1,000-share smb.conf before the first turn.
//
// Run (a RelWithDebInfo build; Google Benchmark's flags pass through):
//   cmake --build build-bench --target share_db_bench
//   build-bench/bench/share_db_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "appliance_bench.h"
#include "slib/durable.h"
#include "slib/file.h"
#include "slib/share.h"

namespace {

using benchsupport::Clock;
using benchsupport::ThreadCpuSeconds;
using benchsupport::Timed;
using benchsupport::WallSeconds;

// Where the bare side writes its temporary file: next to smb.conf, as
// the dump does.
constexpr const char *kBareTmp = "/usr/vemo/etc/smb.conf.bare";

std::string ShareName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "share%04d", i);
    return name;
}

// smb.conf of an appliance with n shares, each with a comment and lists.
std::string MakeConf(int n)
{
    std::string conf =
        "[global]\n\tworkgroup=WORKGROUP\n\tserver string=Brimbox\n\tsecurity=user\n"
        "\tsmb passwd file=/usr/vemo/etc/private/smbpasswd\n";
    for (int i = 0; i < n; ++i) {
        const std::string name = ShareName(i);
        conf += "[" + name + "]\n\tinvalid users=nobody,guest,nobody\n\tvalid users=nobody,alice,bob,admin,nobody\n"
                "\tcomment=\"Folder " + name + " of the team\"\n\tpath=/volume1/" + name +
                "\n\tguest ok=no\n\tbrowseable=yes\n\tftp disable list=no\n\tftp disable modify=no\n"
                "\tftp disable download=no\n\tread list=nobody,alice,bob,nobody\n\twrite list=nobody,admin,nobody\n"
                "\twriteable=no\n";
    }
    return conf;
}

bool WriteText(const char *path, const std::string &text)
{
    FILE *f = std::fopen(path, "we");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string ReadText(const char *path)
{
    std::string out;
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) return out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// The bare durable write of bytes as smb.conf.
bool BareWrite(const std::string &bytes)
{
    const int fd = ::open(kBareTmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && slib::RenameDurably(kBareTmp, SZF_SMB_CONF) == slib::RenameOutcome::kDone;
}

void BM_SetDumpVsBareWrite(benchmark::State &state)
{
    const int shares = static_cast<int>(state.range(0));
    if (!WriteText(SZF_SMB_CONF, MakeConf(shares))) {
        state.SkipWithError("cannot write smb.conf");
        return;
    }
    ::unlink(SZF_SHARE_DB);
    if (ErrSLIBFileLock(SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        state.SkipWithError("lock_smb");
        return;
    }
    PVEMOBDB db = VEMOShareDBOpen();  // builds the store from the file
    if (db == nullptr || VEMOShareDBDump(db) != 0) {
        state.SkipWithError("the first open and dump failed");
        if (db != nullptr) VEMOShareDBClose(db);
        SLIBFileUnlock(SLIB_LOCK_SMB);
        return;
    }

    Clock lib, bare;
    size_t bytes = 0;
    long turn = 0;
    for (auto _ : state) {
        const std::string name = ShareName(static_cast<int>(turn % shares));
        const std::string path = "/volume1/" + name;
        const std::string comment = "Folder " + name + " changed " + std::to_string(turn);
        VEMOSHARE share{};
        share.szName = const_cast<char *>(name.c_str());
        share.szComment = const_cast<char *>(comment.c_str());
        share.szPath = const_cast<char *>(path.c_str());
        share.szInvalidUsers = const_cast<char *>("guest");
        share.szReadList = const_cast<char *>("alice,bob");
        share.szWriteList = const_cast<char *>("admin");
        share.fType = VEMO_SHARE_NO_GUEST;
        share.browseable = 1;
        bool ok = Timed(lib, [&] {
            return VEMOShareDBSet(db, name.c_str(), &share) == 0 && VEMOShareDBDump(db) == 0;
        });
        // The same bytes the dump just wrote, written again the bare way.
        const std::string written = ReadText(SZF_SMB_CONF);
        bytes = written.size();
        ok = ok && !written.empty() && Timed(bare, [&] { return BareWrite(written); });
        if (!ok) {
            state.SkipWithError("a change failed");
            break;
        }
        ++turn;
    }
    VEMOShareDBClose(db);
    SLIBFileUnlock(SLIB_LOCK_SMB);
    if (turn > 0 && bare.wall > 0 && bare.cpu > 0) {
        const double n = static_cast<double>(turn);
        state.counters["lib_ms"] = lib.wall * 1e3 / n;
        state.counters["bare_ms"] = bare.wall * 1e3 / n;
        state.counters["ratio"] = lib.wall / bare.wall;
        state.counters["lib_cpu_ms"] = lib.cpu * 1e3 / n;
        state.counters["bare_cpu_ms"] = bare.cpu * 1e3 / n;
        state.counters["cpu_ratio"] = lib.cpu / bare.cpu;
        state.counters["bytes"] = static_cast<double>(bytes);
    }
}
// Real time decides the number of changes: both sides wait for the disk.
BENCHMARK(BM_SetDumpVsBareWrite)->Arg(1000)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kLocal); }
