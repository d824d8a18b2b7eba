// Carrying a rename into the three user lists of every share, for the
// account changes that rename users or groups. The walk is read whole
// before anything is stored, so that no store moves the walk's cursor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "slib/share.h"

namespace slib::share {

struct DbCloser {
    void operator()(PVEMOBDB db) const noexcept { (void)VEMOShareDBClose(db); }
};
using UniqueDb = std::unique_ptr<VEMOBDB, DbCloser>;

// A share whose lists changed, with its own copies of every string.
struct ChangedShare {
    std::string name, comment, path, invalidUsers, writeList, readList;
    int fType = 0;
    int browseable = 0;
    int ftpDisable = 0;
};

// Rewrites one list in place: the number of entries changed, or -1.
using ListRewrite = std::function<int(std::string *list)>;

enum class WalkFailure { kNone, kCursor, kRewrite };

// Walks every share once (by name), rewriting its invalid-user, write and
// read lists; the shares with a changed list go to *changed, *visited tells
// whether any share was seen. On failure the library code is set and the
// result tells which step failed.
WalkFailure CollectChangedShares(PVEMOBDB db, const ListRewrite &rewrite, std::vector<ChangedShare> *changed,
                                 bool *visited);

// Stores a changed share under its own name: 0, or -1 with the code.
int StoreChangedShare(PVEMOBDB db, const ChangedShare &share);

}  // namespace slib::share
