// The share walk that carries a rename into the user lists (share_lists.h).
#include "share_lists.h"

#include <cstdlib>
#include <set>

#include "slib/err.h"

namespace slib::share {

// The walk reads the cursor to its end and passes each share's three user lists through rewrite. A
// cursor error other than SLIB_ERR_DB_END, or a negative rewrite, stops the walk with that
// failure.
WalkFailure CollectChangedShares(PVEMOBDB db, const ListRewrite &rewrite, std::vector<ChangedShare> *changed,
                                 bool *visited)
{
    // Names already handled: a record read again under the same name is skipped, so each name is
    // queued at most once.
    std::set<std::string> seen;
    // The walk's grow-only record block.
    struct ShareBlock {
        // The cursor fills this block on each get, and the destructor frees it once after the
        // walk.
        PVEMOSHARE p = nullptr;
        ~ShareBlock() { std::free(p); }
    } block;
    WalkFailure failure = WalkFailure::kNone;
    for (;;) {
        if (VEMOShareDBCursorGet(db, &block.p) != 0) {
            if (SLIBErrGet() != SLIB_ERR_DB_END) failure = WalkFailure::kCursor;
            break;
        }
        // raw points into a block the next get overwrites, so its fields are copied into c first.
        const VEMOSHARE *raw = block.p;
        if (!seen.insert(raw->szName).second) continue;
        ChangedShare c{raw->szName,     raw->szComment, raw->szPath,     raw->szInvalidUsers, raw->szWriteList,
                       raw->szReadList, raw->fType,     raw->browseable, raw->ftpDisable};
        // This is the sum of the rewrite counts. Only a share with at least one replacement is
        // kept.
        int replaced = 0;
        for (std::string *list : {&c.invalidUsers, &c.writeList, &c.readList}) {
            const int rc = rewrite(list);
            if (rc < 0) {
                failure = WalkFailure::kRewrite;
                break;
            }
            replaced += rc;
        }
        // The inner break only leaves the list loop, so this one ends the walk.
        if (failure != WalkFailure::kNone) break;
        if (replaced > 0) changed->push_back(std::move(c));
    }
    *visited = !seen.empty();
    // visited is set on failure paths too.
    return failure;
}

int StoreChangedShare(PVEMOBDB db, const ChangedShare &c)
{
    // The strings borrow c's buffers, so c must outlive the call. Passing the share's own name as
    // the old name stores it under the same key.
    VEMOSHARE s{};
    s.szName = const_cast<char *>(c.name.c_str());
    s.szComment = const_cast<char *>(c.comment.c_str());
    s.szPath = const_cast<char *>(c.path.c_str());
    s.szInvalidUsers = const_cast<char *>(c.invalidUsers.c_str());
    s.szWriteList = const_cast<char *>(c.writeList.c_str());
    s.szReadList = const_cast<char *>(c.readList.c_str());
    s.fType = c.fType;
    s.browseable = c.browseable;
    s.ftpDisable = c.ftpDisable;
    return VEMOShareDBSet(db, c.name.c_str(), &s) != 0 ? -1 : 0;
}

}  // namespace slib::share
