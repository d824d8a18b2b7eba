// The user database's cache against what a program without it would do and
// against the bare B-tree library, for appliances of 1,000, 10,000 and
// 100,000 local users (uids from 1026 up, after root, smmsp, nobody, admin
// and guest; consistent "/etc/passwd", "/etc/shadow", "/etc/vemouser.conf"
// and "/usr/vemo/etc/private/smbpasswd"):
//
//   BM_LookupVsScanVsBareGet/<users>
//     VEMOUserGet of a name (given in another letter case than stored),
//     against a getpwnam-style scan of "/etc/passwd" (fopen, read line by
//     line, split into the fields, compare the name case-insensitively,
//     stop at the match and copy the fields out), and against a bare
//     dbopen, get (with a copy of the value) and close of the live name
//     store "/tmp/.db.user.name.0942": the least one cached lookup costs.
//     The bare open is read-write: opened read-only, the B-tree library maps
//     a file below its mapping limit (10 MiB) into memory and unmaps it at
//     the close, which costs several times more here (a TLB flush).
//     The three take turns over the same names, spread over the whole range
//     of users; the cache is built before the first turn.
//     Counters (CPU time of the thread, user and system, per lookup):
//     lib_us, scan_us, bare_us; scan_over_lib (how many times faster the
//     cached lookup is than the scan), lib_over_bare (what the library adds
//     to the bare store access: the shared lock, the check of the set
//     against the text files, the five opens, the shadow and vemouser.conf
//     records, the record block); the same two ratios in wall time.
//
//   BM_RebuildVsBareInsert/<users>
//     VEMOUserDBRebuild (the whole set built under "/tmp/.db.user.tmp" from
//     the text files and renamed over the live one), against a bare insert
//     loop of the same records: dbopen of five new B-tree files (the uid one
//     with R_DUP), put of exactly the keys and values the build stores
//     (upper-cased name + NUL -> line + NUL; "%06d" uid + NUL -> upper-cased
//     name + NUL) and close. The handful of marker records a set also holds
//     (sync times, deprecation, last uid) are left out of the bare side.
//     A third timing reads and splits the four text files into those
//     records without storing them (bare_read_ms, upper-casing ASCII only:
//     the names are ASCII), so that the build can be read against the whole
//     bare work as well.
//     Counters (CPU time per build): rebuild_ms, bare_insert_ms,
//     bare_read_ms; ratio (rebuild against the insert loop),
//     ratio_with_read (against read plus insert); wall_ratio.
//
// The library works on the appliance's own paths ("/etc/passwd",
// "/tmp/.db.user*", "/tmp/lock"), so the whole run happens inside a virtual
// appliance made for it under the system temp dir and removed afterwards;
// the account files of each size are written into it when a benchmark of
// that size starts, and the old cache is removed with them. The appliance
// has no /sys: every dbopen there (bare or not) counts the processors from
// /proc/stat, which adds some 15% to each open on both sides.
//
// Run (a RelWithDebInfo build; Google Benchmark's flags pass through):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build-bench --target user_db_bench
//   build-bench/bench/user_db_bench
//   build-bench/bench/user_db_bench --benchmark_filter=Lookup
#include <benchmark/benchmark.h>
#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "appliance_bench.h"
#include "slib/file.h"
#include "slib/user.h"

namespace {

using benchsupport::Clock;
using benchsupport::Format;
using benchsupport::ThreadCpuSeconds;
using benchsupport::Timed;
using benchsupport::WallSeconds;

constexpr int kFirstUid = 1026;
constexpr const char *kSuffixes[] = {SZ_USER_DB_NAME, SZ_USER_DB_MISC, SZ_USER_DB_SHADOW, SZ_USER_DB_SMB,
                                     SZ_USER_DB_UID};
// Where the bare insert loop builds its five files.
constexpr const char *kBareBase = "/tmp/.bench.bare";

// The hashes of "password", as the appliance's own files carry them.
constexpr const char *kShadowHash = "$1$brimbox1$GQNJErbiOCnmJVHmM1iZ70";
constexpr const char *kLmHash = "E52CAC67419A9A224A3B108F3FA6CB6D";
constexpr const char *kNtHash = "8846F7EAEE8FB117AD06BDD830B7586C";

std::string StoredName(int i) { return Format("User%06d", i); }
// Looked up in another letter case than stored: names are case-insensitive.
std::string LookupName(int i) { return Format("user%06d", i); }

std::string AsciiUpper(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The four account files of an appliance with n users, line by line
// (without newlines).
struct AccountFiles {
    std::vector<std::string> passwd, shadow, vemouser, smbpasswd;
};

AccountFiles MakeAccounts(int n)
{
    AccountFiles a;
    a.passwd = {"root:x:0:0:root:/root:/bin/sh", "smmsp:x:25:25:sendmail:/var/spool/mqueue:/sbin/nologin",
                "nobody:x:99:99:nobody:/nonexistent:/sbin/nologin",
                "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh",
                "guest:x:1025:100:Guest:/nonexistent:/sbin/nologin"};
    a.shadow = {"root:*:15000:0:99999:7:::", "smmsp:*:15000:0:99999:7:::", "nobody:*:15000:0:99999:7:::",
                Format("admin:%s:15000:0:99999:7:::", kShadowHash), "guest::15000:0:99999:7:::"};
    a.vemouser = {Format("#$%s$%d$", SZ_USER_UID_INDEX, kFirstUid + n - 1),
                  "# record user misc, format \"user_name:user_privilege:user_mail\"", "admin:31:", "guest:0:"};
    a.smbpasswd = {Format("admin:1024:%s:%s:[U          ]:LCT-4F5C1E00:", kLmHash, kNtHash),
                   "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
                   "LCT-4F5C1E00:"};
    for (int i = 0; i < n; ++i) {
        const std::string name = StoredName(i);
        const int uid = kFirstUid + i;
        a.passwd.push_back(Format("%s:x:%d:100:Benchmark user %d:/var/services/homes/%s:/bin/csh", name.c_str(),
                                  uid, i, name.c_str()));
        a.shadow.push_back(Format("%s:%s:15000:0:99999:7:::", name.c_str(), kShadowHash));
        a.vemouser.push_back(Format("%s:3:%s@example.com", name.c_str(), LookupName(i).c_str()));
        a.smbpasswd.push_back(
            Format("%s:%d:%s:%s:[U          ]:LCT-4F5C1E00:", name.c_str(), uid, kLmHash, kNtHash));
    }
    return a;
}

bool WriteLines(const char *path, const std::vector<std::string> &lines)
{
    FILE *f = std::fopen(path, "we");
    if (f == nullptr) return false;
    bool ok = true;
    for (const std::string &line : lines) ok = ok && std::fprintf(f, "%s\n", line.c_str()) > 0;
    return std::fclose(f) == 0 && ok;
}

// One record of a store: key and value with their NULs.
struct Record {
    std::string key, value;
};

std::string WithNul(const std::string &s) { return std::string(s.c_str(), s.size() + 1); }

// The records a build stores, in the order of the handle's files (name,
// misc, shadow, smb, uid), taken from the same lines.
struct StoreRecords {
    std::vector<Record> stores[5];
};

std::string NameOf(const std::string &line) { return line.substr(0, line.find(':')); }

StoreRecords MakeRecords(const AccountFiles &a)
{
    StoreRecords r;
    auto lines = [](const std::vector<std::string> &from, std::vector<Record> &to) {
        for (const std::string &line : from) {
            if (line[0] == '#') continue;
            to.push_back({WithNul(AsciiUpper(NameOf(line))), WithNul(line)});
        }
    };
    lines(a.passwd, r.stores[0]);
    lines(a.vemouser, r.stores[1]);
    lines(a.shadow, r.stores[2]);
    lines(a.smbpasswd, r.stores[3]);
    for (const std::string &line : a.passwd) {
        const size_t uidAt = line.find(':', line.find(':') + 1) + 1;
        r.stores[4].push_back({WithNul(Format("%06d", std::atoi(line.c_str() + uidAt))),
                               WithNul(AsciiUpper(NameOf(line)))});
    }
    return r;
}

void RemoveCache()
{
    for (const char *base : {SZD_USER_DB, SZD_USER_DB_TMP, kBareBase}) {
        for (const char *suffix : kSuffixes) ::unlink((std::string(base) + suffix).c_str());
    }
}

// The appliance's accounts at one size: written (and the cache dropped)
// when a benchmark of another size starts.
struct Appliance {
    int users = 0;
    StoreRecords records;
};

Appliance &UseSize(int users)
{
    static Appliance current;
    if (current.users == users) return current;
    const AccountFiles a = MakeAccounts(users);
    if (!WriteLines(SZF_PASSWD, a.passwd) || !WriteLines(SZF_SHADOW, a.shadow) ||
        !WriteLines(SZF_VEMOUSER_CONF, a.vemouser) || !WriteLines(SZF_SMBPASSWD, a.smbpasswd)) {
        std::perror("cannot write the account files");
        std::exit(1);
    }
    RemoveCache();
    current.users = users;
    current.records = MakeRecords(a);
    return current;
}

// ---- lookups ----

// A getpwnam-style lookup: the whole passwd entry of the name, or false.
// The line buffer is the caller's, kept between lookups.
struct PasswdEntry {
    std::string fields[7];
};

bool ScanPasswd(const char *name, char **line, size_t *cap, PasswdEntry *entry)
{
    FILE *f = std::fopen(SZF_PASSWD, "re");
    if (f == nullptr) return false;
    bool found = false;
    ssize_t n;
    while (!found && (n = getline(line, cap, f)) > 0) {
        char *p = *line;
        if (p[0] == '#') continue;
        if (p[n - 1] == '\n') p[n - 1] = '\0';
        char *fields[7];
        int count = 0;
        for (char *field; count < 7 && (field = strsep(&p, ":")) != nullptr;) fields[count++] = field;
        if (count != 7 || p != nullptr || strcasecmp(fields[0], name) != 0) continue;
        for (int i = 0; i < 7; ++i) entry->fields[i] = fields[i];
        found = true;
    }
    std::fclose(f);
    return found;
}

// The user of the k-th lookup: a stride prime to every size, so that the
// names visited spread over the whole file (and over the whole B-tree).
int UserOfLookup(long k, int users) { return static_cast<int>((k * 7919) % users); }

void BM_LookupVsScanVsBareGet(benchmark::State &state)
{
    constexpr int kTurn = 16;
    const int users = static_cast<int>(state.range(0));
    UseSize(users);
    std::vector<std::string> names, keys;
    for (int i = 0; i < users; ++i) {
        names.push_back(LookupName(i));
        keys.push_back(WithNul(AsciiUpper(names.back())));
    }

    // The cache is built (or checked) here, not in the first turn.
    PVEMOUSER user = nullptr;
    if (VEMOUserGet(names[0].c_str(), &user) != 0 || user->uid != kFirstUid) {
        state.SkipWithError("the first VEMOUserGet failed");
        std::free(user);
        return;
    }

    Clock lib, scan, bare;
    char *line = nullptr;
    size_t cap = 0;
    PasswdEntry entry;
    std::vector<char> value(4096);
    long k = 0;
    for (auto _ : state) {
        const long first = k;
        bool ok = Timed(lib, [&] {
            for (int t = 0; t < kTurn; ++t) {
                const int i = UserOfLookup(first + t, users);
                if (VEMOUserGet(names[static_cast<size_t>(i)].c_str(), &user) != 0 || user->uid != kFirstUid + i) {
                    return false;
                }
            }
            return true;
        });
        ok = ok && Timed(bare, [&] {
            for (int t = 0; t < kTurn; ++t) {
                const std::string &key = keys[static_cast<size_t>(UserOfLookup(first + t, users))];
                DB *db = dbopen(SZD_USER_DB SZ_USER_DB_NAME, O_RDWR, 0, DB_BTREE, nullptr);
                if (db == nullptr) return false;
                DBT dkey{const_cast<char *>(key.data()), key.size()};
                DBT dvalue{};
                const bool got = db->get(db, &dkey, &dvalue, 0) == 0 && dvalue.size <= value.size();
                if (got) std::memcpy(value.data(), dvalue.data, dvalue.size);
                if (db->close(db) != 0 || !got) return false;
                benchmark::DoNotOptimize(value.data());
            }
            return true;
        });
        ok = ok && Timed(scan, [&] {
            for (int t = 0; t < kTurn; ++t) {
                const int i = UserOfLookup(first + t, users);
                if (!ScanPasswd(names[static_cast<size_t>(i)].c_str(), &line, &cap, &entry) ||
                    std::atoi(entry.fields[2].c_str()) != kFirstUid + i) {
                    return false;
                }
            }
            return true;
        });
        if (!ok) {
            state.SkipWithError("a lookup failed");
            break;
        }
        k += kTurn;
    }
    std::free(line);
    std::free(user);
    if (k > 0 && lib.cpu > 0 && bare.cpu > 0) {
        const double n = static_cast<double>(k);
        state.counters["lib_us"] = lib.cpu * 1e6 / n;
        state.counters["scan_us"] = scan.cpu * 1e6 / n;
        state.counters["bare_us"] = bare.cpu * 1e6 / n;
        state.counters["scan_over_lib"] = scan.cpu / lib.cpu;
        state.counters["lib_over_bare"] = lib.cpu / bare.cpu;
        state.counters["wall_scan_over_lib"] = scan.wall / lib.wall;
        state.counters["wall_lib_over_bare"] = lib.wall / bare.wall;
    }
}
BENCHMARK(BM_LookupVsScanVsBareGet)->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(2)->Unit(benchmark::kMillisecond);

// ---- builds ----

// dbopen of five fresh files, put of every record, close.
bool BareInsert(const StoreRecords &records)
{
    bool ok = true;
    for (int s = 0; s < 5; ++s) {
        const std::string path = std::string(kBareBase) + kSuffixes[s];
        ::unlink(path.c_str());
        BTREEINFO info{};
        info.flags = s == 4 ? R_DUP : 0;
        DB *db = dbopen(path.c_str(), O_RDWR | O_CREAT, 0666, DB_BTREE, s == 4 ? &info : nullptr);
        if (db == nullptr) return false;
        for (const Record &r : records.stores[s]) {
            DBT key{const_cast<char *>(r.key.data()), r.key.size()};
            DBT value{const_cast<char *>(r.value.data()), r.value.size()};
            if (db->put(db, &key, &value, 0) != 0) {
                ok = false;
                break;
            }
        }
        ok = db->close(db) == 0 && ok;
        if (!ok) return false;
    }
    return true;
}

// The four text files read line by line and cut into the records above
// (upper-cased key, value with its NUL), none stored: the rest of the least
// work a build does.
bool BareRead(std::vector<Record> &scratch)
{
    char *line = nullptr;
    size_t cap = 0;
    bool ok = true;
    for (const char *path : {SZF_PASSWD, SZF_VEMOUSER_CONF, SZF_SHADOW, SZF_SMBPASSWD}) {
        FILE *f = std::fopen(path, "re");
        if (f == nullptr) {
            ok = false;
            break;
        }
        scratch.clear();
        const bool passwd = std::strcmp(path, SZF_PASSWD) == 0;
        ssize_t n;
        while ((n = getline(&line, &cap, f)) > 0) {
            if (line[0] == '#') continue;
            if (line[n - 1] == '\n') line[--n] = '\0';
            const char *colon = std::strchr(line, ':');
            if (colon == nullptr) continue;
            std::string key(line, static_cast<size_t>(colon - line) + 1);
            key.back() = '\0';
            for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (passwd) {
                const char *uid = std::strchr(colon + 1, ':');
                if (uid == nullptr) continue;
                char id[8];
                std::snprintf(id, sizeof id, "%06d", std::atoi(uid + 1));
                scratch.push_back({std::string(id, 7), key});
            }
            scratch.push_back({std::move(key), std::string(line, static_cast<size_t>(n) + 1)});
        }
        std::fclose(f);
        benchmark::DoNotOptimize(scratch.data());
    }
    std::free(line);
    return ok;
}

void BM_RebuildVsBareInsert(benchmark::State &state)
{
    const int users = static_cast<int>(state.range(0));
    const Appliance &appliance = UseSize(users);
    PVEMOUSER user = nullptr;
    const bool built = VEMOUserGet(LookupName(0).c_str(), &user) == 0;
    std::free(user);
    if (!built) {
        state.SkipWithError("the first VEMOUserGet failed");
        return;
    }

    Clock rebuild, insert, read;
    std::vector<Record> scratch;
    for (auto _ : state) {
        const bool ok = Timed(rebuild, [] { return VEMOUserDBRebuild() == 0; }) &&
                        Timed(insert, [&] { return BareInsert(appliance.records); }) &&
                        Timed(read, [&] { return BareRead(scratch); });
        if (!ok) {
            state.SkipWithError("a build failed");
            break;
        }
    }
    if (state.iterations() > 0 && insert.cpu > 0) {
        const double n = static_cast<double>(state.iterations());
        state.counters["rebuild_ms"] = rebuild.cpu * 1e3 / n;
        state.counters["bare_insert_ms"] = insert.cpu * 1e3 / n;
        state.counters["bare_read_ms"] = read.cpu * 1e3 / n;
        state.counters["ratio"] = rebuild.cpu / insert.cpu;
        state.counters["ratio_with_read"] = rebuild.cpu / (insert.cpu + read.cpu);
        state.counters["wall_ratio"] = rebuild.wall / insert.wall;
    }
}
// Real time decides the number of builds: the closes wait for the disk
// (the B-tree library syncs each file it closes), and a build of 100,000
// users should still run a few times.
BENCHMARK(BM_RebuildVsBareInsert)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->MinTime(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) { return benchsupport::RunInAppliance(argc, argv, sim::Accounts::kLocal); }
