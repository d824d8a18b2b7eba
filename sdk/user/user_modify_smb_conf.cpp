// A batch's user renames carried into the three user lists of every share.
// The walk is read whole before anything is stored, so that no store moves
// the walk's cursor; the file-sharing configuration is rewritten only when
// a share changed, so that a batch renaming nobody a share names leaves it
// untouched.
#include <string>
#include <vector>

#include "share_lists.h"
#include "slib/user.h"
#include "slib_module.h"

namespace {

// The list rewritten in place: the rewrite's result. New names of any
// length fit: the buffer grows until the list does.
int Rewrite(std::string *list, const SLIBSZHASH *pRename)
{
    std::vector<char> buf(list->size() * 2 + 64);
    for (;;) {
        const int rc = VEMOUserModifyListConfig(list->c_str(), buf.data(), static_cast<int>(buf.size()), pRename);
        if (rc < 0 && SLIBErrGet() == SLIB_ERR_BUF_TOO_SMALL && buf.size() < (1U << 24)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 1) *list = buf.data();
        return rc;
    }
}

}  // namespace

extern "C" int VEMOUserModifySmbConf(const SLIBSZHASH *pRename)
{
    if (pRename == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::share::UniqueDb shares(VEMOShareDBOpen());
    if (!shares) {
        SLIB_LOG("VEMOShareDBOpen failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    std::vector<slib::share::ChangedShare> changed;
    bool visited = false;
    const slib::share::WalkFailure walk = slib::share::CollectChangedShares(
        shares.get(), [pRename](std::string *list) { return Rewrite(list, pRename); }, &changed, &visited);
    if (walk == slib::share::WalkFailure::kCursor) {
        SLIB_LOG("VEMOShareDBCursorGet() error. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (walk != slib::share::WalkFailure::kNone) return -1;
    int result = 0;
    unsigned int failure = 0;
    for (const slib::share::ChangedShare &c : changed) {
        if (slib::share::StoreChangedShare(shares.get(), c) != 0) {
            // The other shares still follow the rename.
            SLIB_LOG("VEMOShareDBSet %s failed. vemoerr=0x%04X", c.name.c_str(), SLIBErrGet());
            result = -1;
            failure = SLIBErrGet();
        }
    }
    if (!changed.empty() && VEMOShareDBDump(shares.get()) != 0) {
        SLIB_LOG("VEMOShareDBDump failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    if (VEMOShareDBClose(shares.release()) != 0) return -1;
    if (result != 0) SLIBErrSetCode(failure);
    return result;
}
