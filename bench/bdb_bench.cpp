// The record store against the bare B-tree library on the same file: a
// lookup by name with its copy-out, a whole walk that steps over the
// markers, and an open with close. The bare side does the same work with
// dbopen/get/seq/close and a memcpy into a reused buffer; the difference is
// what the store adds (argument checks, error mapping, the grow-only
// buffers, the link checks and the mode change of the open).
#include <benchmark/benchmark.h>
#include <db_185.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "slib/bdb.h"

namespace {

constexpr int kUsers = 1000;

// A user-database-like file in a directory of its own: three markers and
// kUsers names with their NUL, each with a 100-byte record.
class StoreFile {
public:
    StoreFile()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brimbox-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir_ = tmpl;
        path_ = dir_ + "/users";
        PVEMOBDB h = VEMOBDbOpen(path_.c_str(), O_RDWR | O_CREAT, 1);
        if (h == nullptr) std::abort();
        VEMOBDbDeprecatedSet(h, 0);
        VEMOBDbConfSyncTimeSet(h, 1000);
        VEMOBDbDomainExpireTimeSet(h);
        const std::string value(100, 'v');
        for (int i = 0; i < kUsers; ++i) {
            keys_.push_back(Key(i));
            VEMOBDbSet(h, keys_.back().data(), static_cast<unsigned int>(keys_.back().size()), value.data(),
                       static_cast<unsigned int>(value.size()));
        }
        if (VEMOBDbClose(h) != 0) std::abort();
    }
    ~StoreFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &path() const { return path_; }
    const std::string &key(int i) const { return keys_[static_cast<size_t>(i)]; }

private:
    static std::string Key(int i)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "USER%04d", i);
        return std::string(buf, std::strlen(buf) + 1);
    }
    std::string dir_;
    std::string path_;
    std::vector<std::string> keys_;
};

const StoreFile &File()
{
    static const StoreFile file;
    return file;
}

void BM_GetBare(benchmark::State &state)
{
    const StoreFile &f = File();
    DB *db = dbopen(f.path().c_str(), O_RDWR, 0666, DB_BTREE, nullptr);
    std::vector<char> buf(4096);
    int i = 0;
    for (auto _ : state) {
        const std::string &k = f.key(i);
        DBT key{const_cast<char *>(k.data()), k.size()};
        DBT value{};
        if (db->get(db, &key, &value, 0) != 0) state.SkipWithError("get failed");
        std::memcpy(buf.data(), value.data, value.size);
        benchmark::DoNotOptimize(buf.data());
        i = (i + 7) % kUsers;
    }
    db->close(db);
}
BENCHMARK(BM_GetBare);

void BM_GetStore(benchmark::State &state)
{
    const StoreFile &f = File();
    PVEMOBDB h = VEMOBDbOpen(f.path().c_str(), O_RDWR, 1);
    void *buf = nullptr;
    unsigned int cb = 0;
    int i = 0;
    for (auto _ : state) {
        const std::string &k = f.key(i);
        if (VEMOBDbGet(h, k.data(), static_cast<unsigned int>(k.size()), &buf, &cb) != 0) {
            state.SkipWithError("get failed");
        }
        benchmark::DoNotOptimize(buf);
        i = (i + 7) % kUsers;
    }
    free(buf);
    VEMOBDbClose(h);
}
BENCHMARK(BM_GetStore);

// Whole walk, markers stepped over; items_per_second is per record read.
void BM_WalkBare(benchmark::State &state)
{
    const StoreFile &f = File();
    DB *db = dbopen(f.path().c_str(), O_RDWR, 0666, DB_BTREE, nullptr);
    std::vector<char> kbuf(4096), vbuf(4096);
    int records = 0;
    for (auto _ : state) {
        DBT key{}, value{};
        for (int rc = db->seq(db, &key, &value, R_FIRST); rc == 0; rc = db->seq(db, &key, &value, R_NEXT)) {
            if (key.size > 0 && *static_cast<const char *>(key.data) == '#') continue;
            std::memcpy(kbuf.data(), key.data, key.size);
            std::memcpy(vbuf.data(), value.data, value.size);
            ++records;
        }
        benchmark::DoNotOptimize(kbuf.data());
    }
    state.SetItemsProcessed(records);
    db->close(db);
}
BENCHMARK(BM_WalkBare);

void BM_WalkStore(benchmark::State &state)
{
    const StoreFile &f = File();
    PVEMOBDB h = VEMOBDbOpen(f.path().c_str(), O_RDWR, 1);
    void *key = nullptr, *value = nullptr;
    unsigned int cbKey = 0, cbValue = 0;
    int records = 0;
    for (auto _ : state) {
        VEMOBDbCursorSetType(h, VEMO_BDB_CURSOR_FIRST);
        while (VEMOBDbCursorGet(h, 1, &key, &cbKey, &value, &cbValue) == 0) {
            VEMOBDbCursorSetType(h, VEMO_BDB_CURSOR_NEXT);
            ++records;
        }
        benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(records);
    free(key);
    free(value);
    VEMOBDbClose(h);
}
BENCHMARK(BM_WalkStore);

// Open and close of an existing file, as each lookup of the account code
// does it.
void BM_OpenCloseBare(benchmark::State &state)
{
    const StoreFile &f = File();
    BTREEINFO info{};
    info.flags = R_DUP;
    for (auto _ : state) {
        DB *db = dbopen(f.path().c_str(), O_RDWR, 0666, DB_BTREE, &info);
        if (db == nullptr || db->close(db) != 0) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenCloseBare);

void BM_OpenCloseStore(benchmark::State &state)
{
    const StoreFile &f = File();
    for (auto _ : state) {
        PVEMOBDB h = VEMOBDbOpen(f.path().c_str(), O_RDWR, 1);
        if (h == nullptr || VEMOBDbClose(h) != 0) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenCloseStore);

}  // namespace
