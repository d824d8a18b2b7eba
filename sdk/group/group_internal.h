// What the group-database modules share: the three stores of a set and their
// text files, owners of handles, records and locks, and the build steps.
// The line helpers of the user database (its line reader, keys, ids) are
// the same for group lines and are taken from there.
#ifndef SLIB_GROUP_INTERNAL_H
#define SLIB_GROUP_INTERNAL_H

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../user/user_internal.h"
#include "cache_handle.h"
#include "slib/bdb.h"
#include "slib/group.h"
#include "slib/share.h"

namespace slib::group {

// One store of a set; the gid index mirrors "/etc/group" through the name
// store's time.
using Store = slib::cache::HandleStore<VEMOGROUPDB>;

// The order in which the files of a set are opened, checked and renamed.
inline constexpr Store kStores[] = {
    {SZ_GROUP_DB_NAME, &VEMOGROUPDB::pGRPName, false, SZF_GROUP},
    {SZ_GROUP_DB_GID, &VEMOGROUPDB::pGRPGID, true, nullptr},
    {SZ_GROUP_DB_DESC, &VEMOGROUPDB::pGRPDesc, false, SZF_GROUP_DESC},
};

// Upper-casing buffers: the build and the database-level set take one byte
// more than the lookups; domain group names may be longer.
inline constexpr int kKeyBufBuild = 129;
inline constexpr int kKeyBufLookup = 128;
inline constexpr int kKeyBufDomain = 256;

inline constexpr int kLockTimeoutSeconds = 5;

// A handle dropped on a failure path: its close result no longer matters.
struct DbCloser {
    void operator()(PVEMOGROUPDB db) const noexcept { (void)VEMOGroupDBClose(db); }
};
using UniqueDb = std::unique_ptr<VEMOGROUPDB, DbCloser>;

struct UserDbCloser {
    void operator()(PVEMOUSERDB db) const noexcept { (void)VEMOUserDBClose(db); }
};
using UniqueUserDb = std::unique_ptr<VEMOUSERDB, UserDbCloser>;

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
using UniqueGroup = std::unique_ptr<VEMOGROUP, FreeDeleter>;

// Whether all three stores of db are open.
inline bool AllOpen(const VEMOGROUPDB *db) { return slib::cache::AllOpen(kStores, db); }

// A new zeroed handle; null (logged, SLIB_ERR_OUT_OF_MEMORY) when memory runs out.
UniqueDb NewHandle();

// The cache set at base ("/tmp/.db.group"): its three stores in kStores'
// order, built by VEMOGroupDBBuild.
class SetAt : public slib::cache::HandleSet<VEMOGROUPDB, std::size(kStores)> {
public:
    explicit SetAt(const std::string &base) : HandleSet(base, kStores, VEMOGroupDBBuild) {}
};

// The stores of a handle in kStores' order.
inline std::vector<PVEMOBDB> StoresOf(const VEMOGROUPDB *db) { return slib::cache::StoresOf(kStores, db); }

// The gid index key: "%06d" of the id (longer ids keep all their digits).
inline std::string GidKey(long gid) { return slib::user::UidKey(gid); }

// Whether text holds a line break, which would start another line of the
// file it is written to.
bool HasLineBreak(const char *text);

// Settings locks held for the life of the object (5 seconds to get them);
// Release reports the unlock (SLIB_ERR_UNLOCK).
class Locks {
public:
    explicit Locks(int lockMask);
    ~Locks();
    Locks(const Locks &) = delete;
    Locks &operator=(const Locks &) = delete;
    bool held() const { return held_; }
    bool Release();

private:
    int bits_;
    bool held_ = false;
};


// The steps of a build, in the order the build runs them.
int GroupDBGroupBuild(PVEMOGROUPDB db);
int GroupDBNextGidBuild(PVEMOGROUPDB db);
int GroupDBDomainBuild(PVEMOBDB pName);
int GroupDBDescBuild(PVEMOBDB pDesc);

// Replaces the first "@" + oldGroup + "," of list + "," (exact letter case)
// by "@" + newGroup + ",": 1 when the list changed, 0 when the group is not
// in it, -1 on failure.
int ReplaceGrpInString(std::string *list, const std::string &oldGroup, const std::string &newGroup);

}  // namespace slib::group

#endif
