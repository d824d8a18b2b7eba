// Shared by the group-database tests: appliance roots with accounts and
// group files of the test's own, owners of the records and lists the
// operations hand out, a record as one line of text, and results as text.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "appliance_root.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/group.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace grouptest {

// The group files most tests start from: the gid index names 70001; staff
// lists a user twice spelled, "nobody" and a user that does not exist; eng
// has a description holding a colon, staff one, the others none; smmsp has
// a member of its own.
inline const std::string kGroup =
    "#$_@GID__INDEX@_$70001$\n"
    "root:x:0:\n"
    "smmsp:x:25:smmsp\n"
    "users:x:100:\n"
    "administrators:x:101:admin\n"
    "staff:x:70001:bob,nobody,ghost\n"
    "eng:x:70002:alice,Bob\n";
inline const std::string kGroupDesc =
    "eng:Engineering: build and test\n"
    "staff:Lab staff\n";

// What the first dump writes of them.
inline const std::string kGroupDumped =
    "#$_@GID__INDEX@_$70001$\n"
    "root:x:0:\n"
    "smmsp:x:25:smmsp\n"
    "users:x:100:\n"
    "administrators:x:101:admin\n"
    "staff:x:70001:bob\n"
    "eng:x:70002:alice,bob\n";
inline const std::string kGroupDescDumped =
    "staff:Lab staff\n"
    "eng:Engineering: build and test\n";

// A root with the fixture accounts (sim/root_layout.cpp) and the group
// files given.
class GroupRoot : public testsupport::ApplianceRoot {
public:
    explicit GroupRoot(const std::string &group = kGroup, const std::string &groupDesc = kGroupDesc,
                       sim::Accounts accounts = sim::Accounts::kLocal)
        : testsupport::ApplianceRoot(testsupport::WithAccounts(accounts))
    {
        testsupport::WriteFile(host(SZF_GROUP), group);
        testsupport::WriteFile(host(SZF_GROUP_DESC), groupDesc);
    }
};

// The parts in the order they are written, joined with blanks: the
// elements of a braced list are evaluated in order, the operands of "+"
// are not.
inline std::string Seq(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

using testsupport::ErrText;
using testsupport::Result;

// A group record block the operations hand out and grow.
struct Record {
    PVEMOGROUP p = nullptr;
    Record() = default;
    ~Record() { std::free(p); }
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

struct List {
    PSLIBSZLIST p = nullptr;
    List() : p(PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK)) {}
    ~List() { SLIBSzListFree(p); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    std::string joined() const
    {
        std::string out;
        for (uint32_t i = 0; p != nullptr && i < p->nItem; ++i) {
            out += (out.empty() ? "" : ",") + std::string(SLIBSzListGet(p, static_cast<int>(i)));
        }
        return out;
    }
};

// name|gid|members|type: every field a caller reads.
inline std::string Describe(const VEMOGROUP *g)
{
    if (g == nullptr) return "<null>";
    std::string members;
    for (char **m = g->ppszMember; m != nullptr && *m != nullptr; ++m) members += (members.empty() ? "" : ",") + std::string(*m);
    return std::string(g->szName) + "|" + std::to_string(g->gid) + "|" + members + "|" + std::to_string(g->type);
}

// A caller's own record: the three fields VEMOGroupSet reads.
struct NewGroup {
    std::string name;
    int gid;
    std::vector<std::string> members;

    std::string Set(const char *oldName) const
    {
        std::vector<std::string> copies = members;
        std::vector<char *> array;
        for (std::string &m : copies) array.push_back(m.data());
        array.push_back(nullptr);
        std::string n = name;
        VEMOGROUP g{};
        g.szName = n.data();
        g.gid = gid;
        g.ppszMember = array.data();
        return Result(VEMOGroupSet(oldName, &g));
    }
};

// The group line under name, or the lookup's result.
inline std::string Get(const char *name)
{
    Record rec;
    const int rc = VEMOGroupGet(name, &rec.p);
    return rc == 0 ? Describe(rec.p) : Result(rc);
}

// Runs fn with the database open under the writers' locks, as the
// database-level operations' callers hold them; closes it afterwards.
template <class Fn>
std::string WithDb(Fn fn)
{
    if (ErrSLIBFileLock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) != 0) {
        return "lock " + ErrText();
    }
    PVEMOGROUPDB db = VEMOGroupDBOpen();
    std::string out = db == nullptr ? "open " + ErrText() : fn(db);
    if (db != nullptr && VEMOGroupDBClose(db) != 0) out += " close " + ErrText();
    SLIBFileUnlock(SLIB_LOCK_PW | SLIB_LOCK_GR | SLIB_LOCK_SMB);
    return out;
}

inline std::string ModeOf(const std::string &path)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

}  // namespace grouptest
