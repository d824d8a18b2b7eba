// Account changes at 10,000 local users (uids from 1026 up, after root,
// smmsp, nobody, admin and guest; consistent "/etc/passwd", "/etc/shadow",
// "/etc/vemouser.conf" and "/usr/vemo/etc/private/smbpasswd"), against the
// least work that leaves the same files on the storage:
//
//   BM_SetVsBareWrite
//     One VEMOUserSet: an update of one account's description (its stored
//     hash given as the password value, so no hash is computed), which
//     rewrites the four files whole from the cache. Against it, the bare
//     limit: the same four files' bytes (read back after the set, outside
//     the timing) written once each as the dump writes them: a new
//     temporary file next to the target (mkostemp, mode set), one write,
//     fsync, close, rename over "<file>.bare", fsync of the directory.
//     The targets are other names in the same folders, so that the cache
//     stays current with the real files for the next set.
//     Counters (per change): set_ms, bare_ms (wall), cpu_set_ms,
//     cpu_bare_ms; set_over_bare (wall), cpu_set_over_bare.
//
//   BM_BatchVsSingle
//     VEMOUserSetMulti with 100 description updates of 100 accounts
//     against one VEMOUserSet: a batch stores all its items and writes the
//     files once, so it should cost about one change.
//     Counters: batch_ms, single_ms (wall), batch_over_single (wall),
//     cpu_batch_over_single.
//
// The files' fsyncs wait for the disk, so wall time is the figure that
// counts; the CPU times show what the library itself adds (the cache
// opened, checked and written, the walk over the uid index, the lines
// written through stdio).
//
// The library works on the appliance's own paths, so the whole run happens
// inside a virtual appliance made for it under the system temp dir and
// removed afterwards.
//
// Run (a RelWithDebInfo build; Google Benchmark's flags pass through):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build-bench --target user_set_bench
//   build-bench/bench/user_set_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "appliance_bench.h"
#include "slib/file.h"
#include "slib/user.h"

namespace {

using benchsupport::Clock;
using benchsupport::Format;
using benchsupport::Timed;

constexpr int kUsers = 10000;
constexpr int kFirstUid = 1026;
constexpr int kBatch = 100;

// The hashes of "password", as the appliance's own files carry them.
constexpr const char *kShadowHash = "$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70";
constexpr const char *kLmHash = "E52CAC67419A9A224A3B108F3FA6CB6D";
constexpr const char *kNtHash = "8846F7EAEE8FB117AD06BDD830B7586C";

struct AccountFile {
    const char *path;
    const char *dir;
    mode_t mode;
};

// In the dump's order of renames.
const AccountFile kFiles[] = {
    {SZF_SMBPASSWD, "/usr/vemo/etc/private", 0600},
    {SZF_SHADOW, "/etc", 0600},
    {SZF_PASSWD, "/etc", 0644},
    {SZF_VEMOUSER_CONF, "/etc", 0644},
};

std::string NameOf(int i) { return Format("user%05d", i); }

bool WriteText(const char *path, const std::string &text, mode_t mode)
{
    FILE *f = std::fopen(path, "we");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok && ::chmod(path, mode) == 0;
}

// The four files of an appliance with kUsers local users, and no cache.
bool WriteAccounts()
{
    std::string passwd = "root:x:0:0:root:/root:/bin/sh\n"
                         "smmsp:x:25:25:sendmail:/var/spool/mqueue:/sbin/nologin\n"
                         "nobody:x:99:99:nobody:/nonexistent:/sbin/nologin\n"
                         "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                         "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin\n";
    std::string shadow = Format("root:*:15000:0:99999:7:::\nsmmsp:*:15000:0:99999:7:::\n"
                                "nobody:*:15000:0:99999:7:::\nadmin:%s:15000:0:99999:7:::\n"
                                "guest::15000:0:99999:7:::\n",
                                kShadowHash);
    std::string misc = Format("#$%s$%d$\n", SZ_USER_UID_INDEX, kFirstUid + kUsers - 1) +
                       "# record user misc, format \"user_name:user_privilege:user_mail\"\nadmin:31:\nguest:0:\n";
    std::string smb =
        Format("admin:1024:%s:%s:[U          ]:LCT-4F5C1E00:\n", kLmHash, kNtHash) +
        "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:LCT-4F5C1E00:\n";
    for (int i = 0; i < kUsers; ++i) {
        const std::string name = NameOf(i);
        const int uid = kFirstUid + i;
        passwd += Format("%s:x:%d:100:Benchmark user %d:/var/services/homes/%s:/bin/csh\n", name.c_str(), uid, i,
                         name.c_str());
        shadow += Format("%s:%s:15000:0:99999:7:::\n", name.c_str(), kShadowHash);
        misc += Format("%s:3:%s@example.com\n", name.c_str(), name.c_str());
        smb += Format("%s:%d:%s:%s:[U          ]:LCT-4F5C1E00:\n", name.c_str(), uid, kLmHash, kNtHash);
    }
    for (const char *suffix : {SZ_USER_DB_NAME, SZ_USER_DB_MISC, SZ_USER_DB_SHADOW, SZ_USER_DB_SMB, SZ_USER_DB_UID}) {
        ::unlink((std::string(SZD_USER_DB) + suffix).c_str());
    }
    return WriteText(SZF_PASSWD, passwd, 0644) && WriteText(SZF_SHADOW, shadow, 0600) &&
           WriteText(SZF_VEMOUSER_CONF, misc, 0644) && WriteText(SZF_SMBPASSWD, smb, 0600);
}

// Written once per run, before the first benchmark; the cache is built by
// the first lookup, outside any timing.
bool Prepare()
{
    static const bool ready = [] {
        if (!WriteAccounts()) return false;
        PVEMOUSER user = nullptr;
        const bool found = VEMOUserGet(NameOf(0).c_str(), &user) == 0 && user->uid == kFirstUid;
        std::free(user);
        return found;
    }();
    return ready;
}

// The update of account i's description to the turn's text: the stored
// hash as the password value keeps every hash, the uid -1 keeps the uid.
struct Update {
    std::string name, desc;
    PVEMOUSER record = nullptr;
    Update(int i, long turn) : name(NameOf(i)), desc(Format("Benchmark user %d, turn %ld", i, turn))
    {
        VEMOUserAlloc(&record, name.c_str(), kShadowHash, -1, 100, desc.c_str(), nullptr, nullptr, -1, 0,
                      nullptr, 3);
    }
    ~Update() { std::free(record); }
    Update(const Update &) = delete;
    Update &operator=(const Update &) = delete;
};

bool SetOne(int i, long turn)
{
    const Update u(i, turn);
    return u.record != nullptr && VEMOUserSet(u.name.c_str(), u.record) == 0;
}

// The bare limit of writing one file durably: new temporary file beside
// the target, one write, fsync, close, rename, fsync of the directory.
bool BareWrite(const AccountFile &f, const std::string &bytes)
{
    const std::string target = std::string(f.path) + ".bare";
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, f.mode) == 0 &&
              ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    const int dir = ::open(f.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    ok = ::fsync(dir) == 0;
    return ::close(dir) == 0 && ok;
}

std::string ReadText(const char *path)
{
    std::string out;
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void BM_SetVsBareWrite(benchmark::State &state)
{
    if (!Prepare()) {
        state.SkipWithError("the accounts cannot be prepared");
        return;
    }
    Clock set, bare;
    std::vector<std::string> bytes(std::size(kFiles));
    long turn = 0;
    for (auto _ : state) {
        // Accounts spread over the whole file.
        const int i = static_cast<int>((turn * 7919) % kUsers);
        bool ok = Timed(set, [&] { return SetOne(i, turn); });
        for (size_t f = 0; f < std::size(kFiles); ++f) bytes[f] = ReadText(kFiles[f].path);
        ok = ok && Timed(bare, [&] {
                 for (size_t f = 0; f < std::size(kFiles); ++f) {
                     if (!BareWrite(kFiles[f], bytes[f])) return false;
                 }
                 return true;
             });
        if (!ok) {
            state.SkipWithError("a change or a bare write failed");
            break;
        }
        ++turn;
    }
    if (turn > 0 && bare.wall > 0 && bare.cpu > 0) {
        const double n = static_cast<double>(turn);
        state.counters["set_ms"] = set.wall * 1e3 / n;
        state.counters["bare_ms"] = bare.wall * 1e3 / n;
        state.counters["cpu_set_ms"] = set.cpu * 1e3 / n;
        state.counters["cpu_bare_ms"] = bare.cpu * 1e3 / n;
        state.counters["set_over_bare"] = set.wall / bare.wall;
        state.counters["cpu_set_over_bare"] = set.cpu / bare.cpu;
    }
}
// Real time decides the number of turns: most of a turn is waiting for the
// disk.
BENCHMARK(BM_SetVsBareWrite)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);

void BM_BatchVsSingle(benchmark::State &state)
{
    if (!Prepare()) {
        state.SkipWithError("the accounts cannot be prepared");
        return;
    }
    Clock batch, single;
    long turn = 0;
    for (auto _ : state) {
        // kBatch accounts spread over the whole file, made outside the timing.
        std::vector<std::unique_ptr<Update>> updates;
        std::vector<PVEMOUSER> records;
        std::vector<const char *> olds;
        for (int k = 0; k < kBatch; ++k) {
            updates.push_back(std::make_unique<Update>(static_cast<int>((turn * kBatch + k) * 7919 % kUsers), turn));
            records.push_back(updates.back()->record);
            olds.push_back(updates.back()->name.c_str());
        }
        bool ok = Timed(batch, [&] { return VEMOUserSetMulti(olds.data(), records.data(), kBatch) == 0; });
        ok = ok && Timed(single, [&] { return SetOne(static_cast<int>((turn * 104729) % kUsers), turn + 1); });
        if (!ok) {
            state.SkipWithError("a change failed");
            break;
        }
        ++turn;
    }
    if (turn > 0 && single.wall > 0 && single.cpu > 0) {
        const double n = static_cast<double>(turn);
        state.counters["batch_ms"] = batch.wall * 1e3 / n;
        state.counters["single_ms"] = single.wall * 1e3 / n;
        state.counters["batch_over_single"] = batch.wall / single.wall;
        state.counters["cpu_batch_over_single"] = batch.cpu / single.cpu;
    }
}
BENCHMARK(BM_BatchVsSingle)->UseRealTime()->MinTime(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kLocal); }
