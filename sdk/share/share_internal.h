// What the share-database modules share: the cache set of the one store,
// owners of the records and handles, the share key, the access-type
// mapping, and the steps of a build.
#ifndef SLIB_SHARE_INTERNAL_H
#define SLIB_SHARE_INTERNAL_H

#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cache_set.h"
#include "slib/bdb.h"
#include "slib/group.h"
#include "slib/share.h"
#include "slib/szlist.h"
#include "slib/user.h"

// A library log line at another priority than error, same prefix.
#define SHARE_LOG_AT(prio, fmt, ...) \
    syslog((prio), "%s:%d " fmt, SLIB_MODULE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace slib::share {

// Upper-cased names longer than this buffer cannot be keys.
inline constexpr int kKeyBuf = 492;
// Section names are parsed into a buffer of this size.
inline constexpr int kSectionNameBuf = 495;
// The header of a stored record: a zero word, then the eleven words of a
// share (six string offsets counted from offset 4, the three numbers, the
// record's length and that length less 4), then the strings.
inline constexpr uint32_t kRecordHeader = 48;
inline constexpr uint32_t kRecordBase = 4;

struct ShareFreer {
    void operator()(PVEMOSHARE share) const noexcept { std::free(share); }
};
using UniqueShare = std::unique_ptr<VEMOSHARE, ShareFreer>;

struct ListFreer {
    void operator()(PSLIBSZLIST list) const noexcept { SLIBSzListFree(list); }
};
using UniqueList = std::unique_ptr<SLIBSZLIST, ListFreer>;

struct HashFreer {
    void operator()(PSLIBSZHASH hash) const noexcept { SLIBSzHashFree(hash); }
};
using UniqueHash = std::unique_ptr<SLIBSZHASH, HashFreer>;

// A store dropped on a failure path: its close result no longer matters.
struct DbCloser {
    void operator()(PVEMOBDB db) const noexcept { (void)VEMOShareDBClose(db); }
};
using UniqueDb = std::unique_ptr<VEMOBDB, DbCloser>;

struct UserDbCloser {
    void operator()(PVEMOUSERDB db) const noexcept { (void)VEMOUserDBClose(db); }
};
using UniqueUserDb = std::unique_ptr<VEMOUSERDB, UserDbCloser>;

struct GroupDbCloser {
    void operator()(PVEMOGROUPDB db) const noexcept { (void)VEMOGroupDBClose(db); }
};
using UniqueGroupDb = std::unique_ptr<VEMOGROUPDB, GroupDbCloser>;

// The cache set of one store at path: where a rebuild builds it (the path
// without its ".0942", then ".tmp"), its guard (the same, then ".lock"),
// and what fills it (smb.conf, through ShareDBBuild).
class SetAt {
public:
    explicit SetAt(const std::string &path);
    SetAt(const SetAt &) = delete;
    SetAt &operator=(const SetAt &) = delete;
    const slib::cache::SetLayout &layout() const { return layout_; }

private:
    std::string live_;
    std::string tmp_;
    std::string guard_;
    slib::cache::StoreLayout store_;
    slib::cache::SetLayout layout_;
};

// The key of a share: its name upper-cased (SLIBUnicodeUTF8StrUpper),
// without the NUL that the stored key carries. False when the name cannot
// be upper-cased into the key buffer (the code set).
bool ShareKey(const char *name, std::string *key);

// The user and group databases a build checks the user lists against,
// opened once, at the first share that needs them.
class AccountDbs {
public:
    // False (SLIB_ERR_OPEN, logged) when either cannot be opened.
    bool Open();
    PVEMOUSERDB user() const { return user_.get(); }
    PVEMOGROUPDB group() const { return group_.get(); }
    // An open failed: every later share would fail the same way.
    bool failed() const { return failed_; }

private:
    UniqueUserDb user_;
    UniqueGroupDb group_;
    bool failed_ = false;
};

// The size of a share block holding these strings (null or empty ones take
// no room), and the block itself laid out in dst of cb bytes: the header,
// then the strings copied downwards from its end, the name first.
size_t ShareBlockSize(const char *const strings[6]);
void ShareBlockFill(PVEMOSHARE dst, size_t cb, const char *const strings[6], int fType, int browseable,
                    int ftpDisable);

// A share's six strings in the order of the structure (name, comment,
// path, invalid users, write list, read list); null ones as given.
void ShareStrings(const VEMOSHARE *share, const char *strings[6]);

// The fType of "guest ok" and "writeable" values (either may be null): 1,
// 2 or 4; -1 with SLIB_ERR_CONVERT for any other combination.
int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable);
// The "guest ok" and "writeable" values of an fType, each into a buffer of
// at least 4 bytes: 0, or -1 with SLIB_ERR_SHARE_TYPE (none of the bits 4,
// 2, 1) or SLIB_ERR_BAD_PARAMETER.
int ShareFTypeSetToConf(int fType, char *szGuestOk, int cbGuestOk, char *szWriteable, int cbWriteable);

// A share record from a configuration section's keys; null with the code.
PVEMOSHARE ShareAllocFromConf(const char *szName, const SLIBSZHASH *pHash, const AccountDbs &dbs);

// A section collected by the build: a reserved one as its line list, a
// share as its key hash.
struct Section {
    std::string name;
    int type = VEMO_SHARE_SECTION_SHARE;
    UniqueList lines;
    UniqueHash keys;
};

// Stores one collected section; 0 or -1 with the code.
int ShareDBSetOne(PVEMOBDB pDb, const Section &section, AccountDbs &dbs);

// Fills an empty store from an open smb.conf stream, sync time included.
int ShareDBBuild(std::FILE *fp, PVEMOBDB pDb);

// Stores a share whatever its text holds: the build's way for what the
// configuration already says. VEMOShareDBSet refuses caller text that
// would break the file's lines first, then comes here.
int SetShare(PVEMOBDB pDb, const char *szOldName, const VEMOSHARE *pShare);

// Joins the comma list's names, each kept once, in place; 1, 0 for an empty
// list, -1 on failure.
int RemoveSameUsers(char *szUserList);

// VEMO_SHARE_KIND_NORMAL, _USB or _SATA for a share name.
int ShareKindOf(const char *szName);

}  // namespace slib::share

#endif
