// A batch's user renames carried into the member lists of the groups. The
// walk is read whole before anything is stored, so that no store moves the
// walk's cursor; the group files are rewritten only when a group changed,
// so that a batch renaming nobody a group knows leaves them untouched.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../group/group_internal.h"
#include "slib/group.h"
#include "slib/user.h"
#include "slib_module.h"

namespace {

// A group whose member list changed, with its own copies of every string.
struct ChangedGroup {
    std::string name;
    std::string key;
    int gid = 0;
    std::vector<std::string> members;
};

// members joined into one comma list, as the list rewrite takes it.
std::string Joined(char *const *members)
{
    std::string out;
    for (char *const *m = members; m != nullptr && *m != nullptr; ++m) {
        if (!out.empty()) out += ',';
        out += *m;
    }
    return out;
}

std::vector<std::string> Split(const std::string &list)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!entry.empty()) out.push_back(std::move(entry));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// The list rewritten into *out: the rewrite's result. New names of any
// length fit: the buffer grows until the list does.
int Rewrite(const std::string &list, const SLIBSZHASH *pRename, std::string *out)
{
    std::vector<char> buf(list.size() * 2 + 64);
    for (;;) {
        const int rc = VEMOUserModifyListConfig(list.c_str(), buf.data(), static_cast<int>(buf.size()), pRename);
        if (rc < 0 && SLIBErrGet() == SLIB_ERR_BUF_TOO_SMALL && buf.size() < (1U << 24)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == 1) *out = buf.data();
        return rc;
    }
}

}  // namespace

extern "C" int VEMOUserModifyGroup(const SLIBSZHASH *pRename)
{
    if (pRename == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    slib::group::UniqueDb db(VEMOGroupDBOpen());
    if (!db) {
        SLIB_LOG("VEMOGroupDBOpen failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    std::set<std::string> visited;
    std::vector<ChangedGroup> changed;
    slib::group::UniqueGroup block;
    for (;;) {
        PVEMOGROUP raw = block.release();
        const int got = VEMOGroupDBGetByCursor(db.get(), &raw, VEMO_GROUP_TYPE_LOCAL | VEMO_GROUP_TYPE_DOMAIN, 0);
        block.reset(raw);
        if (got != 0) {
            if (SLIBErrGet() == SLIB_ERR_DB_END) break;
            SLIB_LOG("VEMOGroupDBGetByCursor() error. vemoerr=0x%04X", SLIBErrGet());
            return -1;
        }
        std::string key;
        if (!slib::user::UpperKey(block->szName, slib::group::kKeyBufDomain, &key)) {
            SLIB_LOG("SLIBUnicodeUTF8StrUpper [%s] failed", block->szName);
            return -1;
        }
        if (!visited.insert(key).second) continue;
        // "users" is every user's group: its members are not a list of names
        // to keep, and it is never stored again.
        if (key == "USERS") continue;
        const std::string list = Joined(block->ppszMember);
        std::string out;
        const int rc = Rewrite(list, pRename, &out);
        if (rc < 0) return -1;
        if (rc == 0) continue;
        changed.push_back(ChangedGroup{block->szName, key, block->gid, Split(out)});
    }
    int result = 0;
    unsigned int failure = 0;
    for (ChangedGroup &c : changed) {
        std::vector<char *> array;
        for (std::string &m : c.members) array.push_back(m.data());
        array.push_back(nullptr);
        VEMOGROUP group{};
        group.szName = c.name.data();
        group.gid = c.gid;
        group.ppszMember = array.data();
        group.type = VEMO_GROUP_TYPE_LOCAL;
        if (VEMOGroupDBSet(db.get(), c.key.c_str(), static_cast<int>(c.key.size()), &group) != 0) {
            // The other groups still follow the rename.
            SLIB_LOG("VEMOGroupDBSet %s failed. vemoerr=0x%04X", c.name.c_str(), SLIBErrGet());
            result = -1;
            failure = SLIBErrGet();
        }
    }
    if (!changed.empty() && VEMOGroupDBDump(db.get()) != 0) {
        SLIB_LOG("VEMOGroupDBDump failed. vemoerr=0x%04X", SLIBErrGet());
        return -1;
    }
    // The stores' pages reach their files with the close.
    if (VEMOGroupDBClose(db.release()) != 0) return -1;
    if (result != 0) SLIBErrSetCode(failure);
    return result;
}
