// A set of record stores that caches text files as a whole: the user,
// group and share databases. What they share is how a set is opened, how
// it is checked against its text files, and how it is replaced.
//
// A set is never filled in place. A rebuild holds an exclusive guard (a
// flock on a file of its own, which ends with the process), removes what a
// rebuilder that died left under the temporary names, builds a complete set
// there, renames each file over the live one, and marks the replaced files
// deprecated. Live paths thus only ever receive finished files by rename: a
// reader sees the old set or the new one, never a file being written, and
// two rebuilders never share files.
#ifndef SLIB_CACHE_SET_H
#define SLIB_CACHE_SET_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "slib/bdb.h"

namespace slib::cache {

// One store of a set.
struct StoreLayout {
    const char *livePath;
    const char *tmpPath;  // where a rebuild builds it
    bool allowDup;
    const char *textFile; // its sync time is this file's; null: none to compare
};

struct SetLayout {
    const char *guardPath;
    const StoreLayout *stores; // in the order the files are opened, checked and renamed
    size_t count;
    // Fills the freshly created, empty stores (in the order above) from the
    // text files, sync times included; 0 or -1 with the code set.
    std::function<int(PVEMOBDB const *stores)> build;
};

// Open stores of one set, in the layout's order; what is still held is closed
// (its result unlooked at) when the object goes.
class Stores {
public:
    explicit Stores(size_t count) : stores_(count, nullptr) {}
    ~Stores();
    Stores(const Stores &) = delete;
    Stores &operator=(const Stores &) = delete;
    PVEMOBDB &operator[](size_t i) { return stores_[i]; }
    PVEMOBDB const *data() const { return stores_.data(); }
    size_t size() const { return stores_.size(); }
    // Closes every store, which writes its pages: -1 when one close failed.
    int CloseAll();

private:
    std::vector<PVEMOBDB> stores_;
};

// Opens the live stores read-write (no create). False when one cannot be
// opened, with its code; *pRepairable then says whether a fresh set cures
// it (the file is missing, not a B-tree, or a link was planted at its path).
bool OpenExisting(const SetLayout &layout, Stores &out, bool *pRepairable);

enum class Decision { kNone, kReopen, kRebuild, kFail };

// Checks open stores against the live paths and the text files: kNone while
// the set is current; kReopen when a rebuild replaced the files they hold;
// kRebuild when a file is missing, shorter than a finished store, without
// usable markers, or older than its text file; kFail (code set) when that
// cannot be told now. With log, every decision to rebuild is logged.
Decision CheckSet(const SetLayout &layout, PVEMOBDB const *stores, bool log);

// When a rebuild may be left out: never, or when, once the guard is held,
// the live set turns out to be whole and current (another process rebuilt
// it while this one waited).
enum class Rebuild { kAlways, kUnlessCurrent };

// Builds a complete set under the temporary names and renames it over the
// live one. -1 with the code of the failing step (SLIB_ERR_RENAME or
// SLIB_ERR_DENIED when a rename failed after a complete build).
int RebuildSet(const SetLayout &layout, Rebuild when);

// The number n of an index line "#$<indexName>$<n>$" (read from the line's
// first "#"); false when the line is not one, or n does not fit a long.
bool IndexLineValue(const char *line, const char *indexName, long *value);

// The key of an id in an id index: "%06ld" of the id (an id of more than
// six digits keeps them all); stored with its NUL.
std::string IndexIdKey(long id);

// The id of the last key of an id index; false with SLIB_ERR_CONVERT when
// the cursor cannot be placed there, with SLIB_ERR_DB_READ when the record
// cannot be read (*pEmpty, when given, tells whether that was because the
// index holds no record).
bool LastIndexId(PVEMOBDB index, int32_t *id, bool *pEmpty = nullptr);

// A free id for a new entry of an id index: the first id not in the index
// from the one after the id handed out last (the int32 value of currentKey,
// a marker key with its NUL), or after the highest indexed id when there is
// no such marker, probing upwards within [first, last] and wrapping round
// once; a start outside (first, last] starts at first. -1 with
// SLIB_ERR_DB_READ when the index cannot be read, with noneFree when every
// id is taken.
long FreeIndexId(PVEMOBDB index, const char *currentKey, unsigned int cbCurrentKey, long first, long last,
                 unsigned int noneFree);

// Below this size a cache file cannot hold a finished set.
inline constexpr long long kMinStoreSize = 8192;

}  // namespace slib::cache

#endif
