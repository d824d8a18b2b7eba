// A cache set seen through the handle the public interface hands out: a
// struct whose fields are the set's stores (VEMOUSERDB, VEMOGROUPDB). A
// database describes its handle once, as a table of stores that names the
// field of each; opening, checking, closing and building a set then walk
// that table, so that the databases cannot come to disagree on the order
// of their files.
//
// Nothing here logs or records a failure site of its own beyond the set's
// machinery: the callers' log lines carry their own modules' names.
#ifndef SLIB_CACHE_HANDLE_H
#define SLIB_CACHE_HANDLE_H

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "cache_set.h"
#include "slib/bdb.h"

namespace slib::cache {

// One store of a handle: its file suffix, the field its store lives in, and
// the text file it mirrors (null for an id index, which mirrors its text
// file through the name store's time).
template <typename Handle>
struct HandleStore {
    const char *suffix;
    PVEMOBDB Handle::*field;
    bool allowDup;
    const char *textFile;
};

// Whether every store of db is open.
template <typename Handle, size_t N>
bool AllOpen(const HandleStore<Handle> (&table)[N], const Handle *db)
{
    if (db == nullptr) return false;
    for (const auto &store : table) {
        if (db->*store.field == nullptr) return false;
    }
    return true;
}

// The stores of db in the table's order.
template <typename Handle, size_t N>
std::vector<PVEMOBDB> StoresOf(const HandleStore<Handle> (&table)[N], const Handle *db)
{
    std::vector<PVEMOBDB> stores;
    for (const auto &store : table) stores.push_back(db->*store.field);
    return stores;
}

// Closes every store db holds and frees db (a calloc'd handle; null is
// nothing to close). Each store's close writes its pages, so each is
// reported: -1 when one failed.
template <typename Handle, size_t N>
int CloseHandle(const HandleStore<Handle> (&table)[N], Handle *db)
{
    if (db == nullptr) {
        return 0;
    }
    int rc = 0;
    for (const auto &store : table) {
        PVEMOBDB &bdb = db->*store.field;
        if (bdb != nullptr && VEMOBDbClose(bdb) != 0) {
            rc = -1;
        }
        bdb = nullptr;
    }
    std::free(db);
    return rc;
}

// Marks the stores db holds deprecated, for the other holders of the files
// a rebuild has just replaced. A damaged file may not take the mark, and is
// replaced all the same.
template <typename Handle, size_t N>
void MarkDeprecated(const HandleStore<Handle> (&table)[N], Handle *db)
{
    for (const auto &store : table) {
        (void)VEMOBDbDeprecatedSet(db->*store.field, 1);
    }
}

// The cache set at base ("/tmp/.db.user"): its stores in the table's order,
// filled by build (the database's build over a handle lent the fresh
// stores).
template <typename Handle, size_t N>
class HandleSet {
public:
    using Table = HandleStore<Handle>[N];
    using Build = int (*)(Handle *);

    HandleSet(const std::string &base, const Table &table, Build build) : table_(table), guard_(base + ".lock")
    {
        for (size_t i = 0; i < N; ++i) {
            paths_[i] = base + table[i].suffix;
            paths_[N + i] = base + ".tmp" + table[i].suffix;
            stores_[i] = {paths_[i].c_str(), paths_[N + i].c_str(), table[i].allowDup, table[i].textFile};
        }
        layout_.guardPath = guard_.c_str();
        layout_.stores = stores_;
        layout_.count = N;
        layout_.build = [&table, build](PVEMOBDB const *stores) {
            Handle db{};
            for (size_t i = 0; i < N; ++i) db.*table[i].field = stores[i];
            // The stores stay the caller's: the handle only lends them to the build.
            return build(&db);
        };
    }
    HandleSet(const HandleSet &) = delete;
    HandleSet &operator=(const HandleSet &) = delete;
    const SetLayout &layout() const { return layout_; }
    const Table &table() const { return table_; }

private:
    const Table &table_;
    std::string guard_;
    std::string paths_[2 * N];
    StoreLayout stores_[N];
    SetLayout layout_;
};

// How OpenOrBuild went.
enum class Opened {
    kOpened,      // the live set was whole
    kBuilt,       // a complete set was built first
    kOpenFailed,  // a store cannot be opened, and a build would not cure it (code set)
    kBuildFailed, // the build failed (its code set)
};

// Opens the live stores of set into a new handle from newHandle (a
// UniqueDb-like owner of a zeroed handle, empty when none could be made);
// when the set is not all there, builds a complete one first, as a rebuild
// does. A set with a missing or unusable file is never filled in place: the
// surviving files already hold records, and an id index keeps duplicate
// keys, so a build into them would list accounts twice.
template <typename Handle, size_t N, typename NewHandle>
Opened OpenOrBuild(const HandleSet<Handle, N> &set, NewHandle newHandle, decltype(newHandle()) *out)
{
    const auto openInto = [&](bool *pRepairable) {
        decltype(newHandle()) db;
        Stores stores(N);
        if (!OpenExisting(set.layout(), stores, pRepairable)) {
            return db;
        }
        db = newHandle();
        if (!db) {
            return db;
        }
        for (size_t i = 0; i < N; ++i) {
            db.get()->*set.table()[i].field = stores[i];
            stores[i] = nullptr;
        }
        return db;
    };
    bool repairable = false;
    *out = openInto(&repairable);
    if (*out) {
        return Opened::kOpened;
    }
    if (!repairable) {
        return Opened::kOpenFailed;
    }
    if (RebuildSet(set.layout(), Rebuild::kUnlessCurrent) != 0) {
        return Opened::kBuildFailed;
    }
    *out = openInto(&repairable);
    return *out ? Opened::kBuilt : Opened::kOpenFailed;
}

}  // namespace slib::cache

#endif
