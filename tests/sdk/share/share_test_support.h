// Shared by the share-database tests: appliance roots with accounts and an
// smb.conf of the test's own, shares as plain values, the operations run
// inside the appliance the way the appliance's writers run them (lock_smb,
// open, change, dump, close, unlock), and the expected order of a joined
// user list.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "account_test_support.h"
#include "appliance_root.h"
#include "inside.h"
#include "slib/err.h"
#include "slib/file.h"
#include "slib/share.h"
#include "slib/szlist.h"
#include "temp_dir.h"

namespace sharetest {

inline testsupport::ApplianceRoot LocalRoot() { return testsupport::RootWith(sim::Accounts::kLocal); }

using testsupport::ErrText;
using testsupport::InodeOf;
using testsupport::Result;
using testsupport::SetMtime;

// Writes smb.conf into the root with a modification time of its own.
inline void WriteConf(const testsupport::ApplianceRoot &root, const std::string &text, time_t mtime)
{
    testsupport::WriteFile(root.host(SZF_SMB_CONF), text);
    SetMtime(root.host(SZF_SMB_CONF), mtime);
}

inline std::string Conf(const testsupport::ApplianceRoot &root) { return testsupport::ReadFile(root.host(SZF_SMB_CONF)); }

// A share as plain values.
struct Share {
    std::string name;
    std::string comment;
    std::string path;
    std::string invalidUsers;
    std::string writeList;
    std::string readList;
    int fType = VEMO_SHARE_GUEST_READ;
    int browseable = 1;
    int ftpDisable = 0;
};

inline std::string Word(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

// The share of the layout cases: every kind of string, one list absent.
inline Share Docs()
{
    Share s;
    s.name = "Docs";
    s.comment = "c";
    s.path = "/volume1/Docs";
    s.writeList = "alice";
    s.readList = "bob";
    s.fType = VEMO_SHARE_NO_GUEST;
    s.browseable = 0;
    s.ftpDisable = VEMO_SHARE_FTP_NO_LIST | VEMO_SHARE_FTP_NO_DOWNLOAD;
    return s;
}

// Docs() as stored, worked out by hand: 48 header bytes, then read list,
// write list, path, comment and name against the end (79 bytes); offsets
// counted from offset 4, the absent invalid-users list at the last byte.
inline std::string DocsRecord()
{
    return Word(0) + Word(70) /* name at 74 */ + Word(68) /* comment at 72 */ + Word(54) /* path at 58 */ +
           Word(74) /* invalid users: the last byte, 78 */ + Word(48) /* write list at 52 */ +
           Word(44) /* read list at 48 */ + Word(4) + Word(0) + Word(5) + Word(79) + Word(75) +
           std::string("bob\0alice\0/volume1/Docs\0c\0Docs\0", 31);
}

// A structure pointing into s (valid while s lives).
inline VEMOSHARE View(Share &s)
{
    VEMOSHARE v{};
    v.szName = s.name.data();
    v.szComment = s.comment.data();
    v.szPath = s.path.data();
    v.szInvalidUsers = s.invalidUsers.data();
    v.szWriteList = s.writeList.data();
    v.szReadList = s.readList.data();
    v.fType = s.fType;
    v.browseable = s.browseable;
    v.ftpDisable = s.ftpDisable;
    return v;
}

// Every field of a share, "|" between them.
inline std::string Describe(const VEMOSHARE *s)
{
    if (s == nullptr) return "<null>";
    auto t = [](const char *text) { return text == nullptr ? std::string("<null>") : std::string(text); };
    return t(s->szName) + "|" + t(s->szComment) + "|" + t(s->szPath) + "|" + t(s->szInvalidUsers) + "|" +
           t(s->szWriteList) + "|" + t(s->szReadList) + "|" + std::to_string(s->fType) + "|" +
           std::to_string(s->browseable) + "|" + std::to_string(s->ftpDisable);
}

// A share block the operations hand out and grow.
struct Block {
    PVEMOSHARE p = nullptr;
    Block() = default;
    ~Block() { std::free(p); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
};

// Every share of a walk of the open store, one Describe line each, then
// how the walk ended.
inline std::string Walk(PVEMOBDB db)
{
    std::string out;
    Block b;
    if (VEMOBDbCursorSetType(db, VEMO_BDB_CURSOR_FIRST) != 0) return "cursor " + ErrText();
    for (bool first = true;; first = false) {
        if (!first) VEMOBDbCursorSetType(db, VEMO_BDB_CURSOR_NEXT);
        if (VEMOShareDBCursorGet(db, &b.p) != 0) return out + "end " + ErrText() + "\n";
        out += Describe(b.p) + "\n";
    }
}

// Inside the appliance (call from within testinside::Run or a forked
// child): what the appliance's writers do around a change. fn's text, or
// what failed around it.
inline std::string Locked(const std::function<std::string(PVEMOBDB)> &fn)
{
    if (ErrSLIBFileLock(SLIB_LOCK_SMB | SLIB_LOCK_EXCLUSIVE, 5) != 0) return "lock " + ErrText();
    PVEMOBDB db = VEMOShareDBOpen();
    if (db == nullptr) {
        const std::string failed = "open " + ErrText();
        SLIBFileUnlock(SLIB_LOCK_SMB);
        return failed;
    }
    std::string out = fn(db);
    if (VEMOShareDBClose(db) != 0) out += " close " + ErrText();
    if (SLIBFileUnlock(SLIB_LOCK_SMB) != 0) out += " unlock " + ErrText();
    return out;
}

// A set and a dump of the share, "rc" each.
inline std::string SetAndDump(PVEMOBDB db, const char *oldName, Share s)
{
    const VEMOSHARE v = View(s);
    const int rc = VEMOShareDBSet(db, oldName, &v);
    if (rc != 0) return "set " + Result(rc);
    return "set 0 dump " + Result(VEMOShareDBDump(db));
}

// The order in which the dump lists joined user names: the keys of the
// system's string hash, as it enumerates them.
inline std::vector<std::string> HashOrder(const std::vector<std::string> &names)
{
    PSLIBSZHASH hash = SLIBSzHashAlloc(SLIB_SZ_MIN_BLOCK);
    for (const std::string &n : names) SLIBSzHashSetValue(&hash, n.c_str(), "");
    PSLIBSZLIST list = PslSLIBSzListAlloc(SLIB_SZ_MIN_BLOCK);
    SLIBSzHashEnumKey(hash, &list);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list->nItem; ++i) out.emplace_back(SLIBSzListGet(list, static_cast<int>(i)));
    SLIBSzListFree(list);
    SLIBSzHashFree(hash);
    return out;
}

inline std::string JoinComma(const std::vector<std::string> &names)
{
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// The lines the dump writes for one share, in its order; the lists given
// as the dump writes them between the two "nobody" entries.
struct Section {
    std::string name;
    std::string invalidUsers;
    std::string validUsers;
    std::string comment;
    std::string path;
    std::string guestOk = "yes";
    std::string browseable = "yes";
    std::string ftpList = "no";
    std::string ftpModify = "no";
    std::string ftpDownload = "no";
    std::string readList;
    std::string writeList;
    std::string writeable = "no";
};

inline std::string UserLine(const char *key, const std::string &list)
{
    return std::string("\t") + key + "=nobody," + list + (list.empty() ? "" : ",") + "nobody\n";
}

inline std::string Text(const Section &s)
{
    return "[" + s.name + "]\n" + UserLine("invalid users", s.invalidUsers) + UserLine("valid users", s.validUsers) +
           "\tcomment=\"" + s.comment + "\"\n" + "\tpath=" + s.path + "\n" + "\tguest ok=" + s.guestOk + "\n" +
           "\tbrowseable=" + s.browseable + "\n" + "\tftp disable list=" + s.ftpList + "\n" +
           "\tftp disable modify=" + s.ftpModify + "\n" + "\tftp disable download=" + s.ftpDownload + "\n" +
           UserLine("read list", s.readList) + UserLine("write list", s.writeList) + "\twriteable=" + s.writeable +
           "\n";
}

// The fixture's [global] section as the dump writes it.
inline const std::string kGlobal = "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n\tserver string=Brimbox\n";

}  // namespace sharetest
