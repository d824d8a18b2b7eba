// What the user-database modules share: the five stores of a set and their
// text files, keys, owners of handles and locks, and the line helpers.
#ifndef SLIB_USER_INTERNAL_H
#define SLIB_USER_INTERNAL_H

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cache_handle.h"
#include "slib/bdb.h"
#include "slib/szlist.h"
#include "slib/user.h"

namespace slib::user {

// One store of a set; the uid index mirrors passwd through the name
// store's time.
using Store = slib::cache::HandleStore<VEMOUSERDB>;

// The order in which the files of a set are opened, checked and renamed.
inline constexpr Store kStores[] = {
    {SZ_USER_DB_NAME, &VEMOUSERDB::pPWDName, false, SZF_PASSWD},
    {SZ_USER_DB_MISC, &VEMOUSERDB::pPWDVemoser, false, SZF_VEMOUSER_CONF},
    {SZ_USER_DB_SHADOW, &VEMOUSERDB::pPWDShadow, false, SZF_SHADOW},
    {SZ_USER_DB_SMB, &VEMOUSERDB::pPWDSMB, false, SZF_SMBPASSWD},
    {SZ_USER_DB_UID, &VEMOUSERDB::pPWDUID, true, nullptr},
};

// A handle dropped on a failure path: its close result no longer matters.
struct DbCloser {
    void operator()(PVEMOUSERDB db) const noexcept { (void)VEMOUserDBClose(db); }
};
using UniqueDb = std::unique_ptr<VEMOUSERDB, DbCloser>;

struct ListFreer {
    void operator()(PSLIBSZLIST list) const noexcept { SLIBSzListFree(list); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFreer>;

// Whether all five stores of db are open.
inline bool AllOpen(const VEMOUSERDB *db) { return slib::cache::AllOpen(kStores, db); }

// A new zeroed handle; null (logged, SLIB_ERR_OUT_OF_MEMORY) when memory runs out.
UniqueDb NewHandle();

// The record under key (stored with its NUL) as text, up to its NUL; false
// with the store's code (SLIB_ERR_NOT_FOUND when there is none).
bool GetText(PVEMOBDB store, const std::string &key, std::string *text);

// The key a caller's name is looked up under; false, logged, when the name
// cannot be upper-cased into the lookup buffer.
bool LookupKey(const char *name, std::string *key);

// The cache set at base ("/tmp/.db.user"): its five stores in kStores'
// order, built by VEMOUserDBBuild.
class SetAt : public slib::cache::HandleSet<VEMOUSERDB, std::size(kStores)> {
public:
    explicit SetAt(const std::string &base) : HandleSet(base, kStores, VEMOUserDBBuild) {}
};

// The stores of a handle in kStores' order.
inline std::vector<PVEMOBDB> StoresOf(const VEMOUSERDB *db) { return slib::cache::StoresOf(kStores, db); }

// name upper-cased into key; false (logged by the caller) when it fails or
// does not fit cbBuf bytes with its NUL.
bool UpperKey(const char *name, int cbBuf, std::string *key);

// The uid index key: "%06d" of the id (longer ids keep all their digits).
std::string UidKey(long uid);

// A user id as the build reads it: the decimal number at the start of text.
// False when it reads as 0 but does not start with "0", or does not fit an int.
bool ParseId(const char *text, int *id);

// The text before the first ':' of a stored line.
std::string NameOfLine(const char *line);

// Whether names (a name store) holds the upper-cased key (cbKey bytes
// without its NUL); its stored spelling then goes to szName (cbName bytes,
// cut to fit) when given. False with the store's code otherwise.
bool StoredName(PVEMOBDB names, const char *szKey, int cbKey, char *szName, int cbName);

// Lock_pw taken shared for the life of the object; Release reports the
// unlock (SLIB_ERR_UNLOCK).
class SharedPwLock {
public:
    SharedPwLock();
    ~SharedPwLock();
    SharedPwLock(const SharedPwLock &) = delete;
    SharedPwLock &operator=(const SharedPwLock &) = delete;
    bool held() const { return held_; }
    bool Release();

private:
    bool held_ = false;
};

// Whether a passwd line's record should be listed for the kinds of mask
// (the enumerations' shared filter). key is the upper-cased name.
bool EnumTakes(const char *key, const char *line, int kindMask, int *uid, int *gid);

// Walks the name store of db, calling fn(key, line) for each data record;
// 0 at the end, -1 (SLIB_ERR_ENUM) when the walk fails before it.
int WalkNames(PVEMOUSERDB db, const std::function<bool(const char *key, const char *line)> &fn);

// Runs fn on the live set under lock_pw shared: lock, open (and check),
// fn, close, unlock. fn's result, or -1 when the lock (its code), the open
// (SLIB_ERR_OPEN) or the unlock (SLIB_ERR_UNLOCK) fails.
int WithUserDb(const std::function<int(PVEMOUSERDB)> &fn);

// The valid-user list of names against an open set (both entry points).
int ValidUserList(const std::vector<std::string> &names, char **pszBuf, unsigned int *pcbBuf,
                  struct _tag_VEMOGROUPDB_ *pGroupDb, PVEMOUSERDB pUserDb);

// The state of the four text files the stores answer for.
struct TextFileStats {
    struct stat passwd{};
    struct stat shadow{};
    struct stat misc{};  // vemouser.conf
    struct stat smb{};
};

// Records files as the versions the stores were built from (the work of
// VEMOUserDbConfSyncTimeSet once it has the files' state): 0, or -1 logged
// with the store's code.
int SyncVersionsSet(PVEMOUSERDB pDb, const TextFileStats &files);

// The steps of a build, in the order the build runs them.
int UserDBPasswdBuild(PVEMOUSERDB db);
int UserDBNextUidBuild(PVEMOUSERDB db);
int UserDBDomainBuild(PVEMOBDB pName);
int UserDBGetLineBuild(const char *szFile, PVEMOBDB pStore);

// Tells the system's error log that a build left the domain accounts (or
// groups) out of its cache.
void ReportDomainBuildFailure();

// Reads a text file line by line (any length), newline cut off; Next is
// false at the end and on a read error, which failed() then tells.
class LineFile {
public:
    explicit LineFile(const char *path);
    ~LineFile();
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    bool opened() const { return fp_ != nullptr; }
    bool Next();
    char *line() const { return line_; }
    bool failed() const;

private:
    std::FILE *fp_ = nullptr;
    char *line_ = nullptr;
    size_t cbLine_ = 0;
};

}  // namespace slib::user

#endif
