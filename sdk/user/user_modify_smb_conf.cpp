// A batch's user renames carried into the three user lists of every share.
// The walk is read whole before anything is stored, so that no store moves
// the walk's cursor; the file-sharing configuration is rewritten only when
// a share changed, so that a batch renaming nobody a share names leaves it
// untouched.
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "slib/share.h"
#include "slib/user.h"
#include "slib_module.h"

namespace {

struct ShareCloser {
    void operator()(PVEMOBDB db) const noexcept { (void)VEMOShareDBClose(db); }
};
using UniqueShareDb = std::unique_ptr<VEMOBDB, ShareCloser>;

// A share whose lists changed, with its own copies of every string.
struct ChangedShare {
    std::string name, comment, path, invalidUsers, writeList, readList;
    int fType = 0;
    int browseable = 0;
    int ftpDisable = 0;
};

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
    UniqueShareDb shares(VEMOShareDBOpen());
    if (!shares) {
        SLIB_LOG("VEMOShareDBOpen failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    std::set<std::string> visited;
    std::vector<ChangedShare> changed;
    struct ShareBlock {
        PVEMOSHARE p = nullptr;
        ~ShareBlock() { std::free(p); }
    } block;
    for (;;) {
        if (VEMOShareDBCursorGet(shares.get(), &block.p) != 0) {
            if (SLIBErrGet() == SLIB_ERR_DB_END) break;
            SLIB_LOG("VEMOShareDBCursorGet() error. vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
        const VEMOSHARE *raw = block.p;
        if (!visited.insert(raw->szName).second) continue;
        ChangedShare c{raw->szName,     raw->szComment, raw->szPath,     raw->szInvalidUsers, raw->szWriteList,
                       raw->szReadList, raw->fType,     raw->browseable, raw->ftpDisable};
        bool renamed = false;
        for (std::string *list : {&c.invalidUsers, &c.writeList, &c.readList}) {
            const int rc = Rewrite(list, pRename);
            if (rc < 0) return -1;
            renamed = renamed || rc == 1;
        }
        if (renamed) changed.push_back(std::move(c));
    }
    int result = 0;
    unsigned int failure = 0;
    for (const ChangedShare &c : changed) {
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
        if (VEMOShareDBSet(shares.get(), c.name.c_str(), &s) != 0) {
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
