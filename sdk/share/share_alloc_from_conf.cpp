// A share record from the keys of its configuration section. The user
// lists keep only the users and groups that exist, in their stored
// spelling.
#include <cerrno>
#include <cstring>
#include <string>

#include "share_internal.h"
#include "slib_module.h"

namespace slib::share {

namespace {

// The group entry that stands for all local users, matched only as a whole list entry.
constexpr char kUsersGroup[] = "@users";

// Whether the comma list names the group of all local users.
bool NamesAllUsers(const std::string &list)
{
    // at is where the current entry starts: "a,@users" checks "a", then "@users"; an empty list
    // checks one empty entry and yields false.
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        const size_t end = comma == std::string::npos ? list.size() : comma;
        // The entry is compared with the whole of kUsersGroup, so "@users2" or "@use" does not
        // match.
        if (list.compare(at, end - at, kUsersGroup) == 0) return true;
        if (comma == std::string::npos) return false;
        at = comma + 1;
    }
}

// The list reduced to what exists; empty when it cannot be checked.
std::string CheckedList(int index, const char *list, const AccountDbs &dbs)
{
    if (list == nullptr || list[0] == '\0') {
        return std::string();
    }
    // VEMOUserGetValidUserList2 fills buf; it is freed below whether or not the call succeeded.
    char *buf = nullptr;
    unsigned int cb = 0;
    const int rc = VEMOUserGetValidUserList2(list, &buf, &cb, dbs.group(), dbs.user());
    std::string checked;
    // A failed call or a null buffer leaves the list empty; the log names the list by index: 0
    // invalid, 1 write, 2 read.
    if (rc == 0 && buf != nullptr) {
        checked = buf;
    } else {
        SHARE_LOG_AT(LOG_NOTICE, "VEMOUserGetValidUserList2 error. sz[%d]=[%s]", index, list);
    }
    std::free(buf);
    return checked;
}

// A missing key never matches.
bool IsExactly(const char *value, const char *expected)
{
    return value != nullptr && std::strcmp(value, expected) == 0;
}

}  // namespace

// Returns a new record from VEMOShareAlloc, or null with the error set; a section without a "path"
// key ends there with SLIB_ERR_BAD_PARAMETER.
PVEMOSHARE ShareAllocFromConf(const char *szName, const SLIBSZHASH *pHash, const AccountDbs &dbs)
{
    if (szName == nullptr || pHash == nullptr || dbs.user() == nullptr || dbs.group() == nullptr) {
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const std::string invalid = CheckedList(0, SzSLIBSzHashGetValue(pHash, "invalid users"), dbs);
    const std::string write = CheckedList(1, SzSLIBSzHashGetValue(pHash, "write list"), dbs);
    const std::string read = CheckedList(2, SzSLIBSzHashGetValue(pHash, "read list"), dbs);

    // The checked user lists win over the guest keys, in this order: "@users" in both the invalid
    // and the write list gives VEMO_SHARE_NO_GUEST.
    int fType;
    if (NamesAllUsers(invalid)) {
        fType = VEMO_SHARE_NO_GUEST;
    } else if (NamesAllUsers(write)) {
        fType = VEMO_SHARE_GUEST_WRITE;
    } else if (NamesAllUsers(read)) {
        fType = VEMO_SHARE_GUEST_READ;
    } else {
        const char *guestOk = SzSLIBSzHashGetValue(pHash, "guest ok");
        const char *writeable = SzSLIBSzHashGetValue(pHash, "writeable");
        fType = ShareFTypeGetFromConf(guestOk, writeable);
        if (fType < 0) {
            SLIB_LOG("errno=%d unknown error!! guest ok = %s, writeable = %s", errno,
                     guestOk != nullptr ? guestOk : "NULL", writeable != nullptr ? writeable : "NULL");
            // A pair of guest values that ShareFTypeGetFromConf cannot map falls back to guest
            // read access.
            fType = VEMO_SHARE_GUEST_READ;
        }
    }

    // Each key set to exactly "yes" adds its flag; any other value or a missing key leaves it off.
    int ftpDisable = 0;
    if (IsExactly(SzSLIBSzHashGetValue(pHash, "ftp disable list"), "yes")) ftpDisable |= VEMO_SHARE_FTP_NO_LIST;
    if (IsExactly(SzSLIBSzHashGetValue(pHash, "ftp disable modify"), "yes")) ftpDisable |= VEMO_SHARE_FTP_NO_MODIFY;
    if (IsExactly(SzSLIBSzHashGetValue(pHash, "ftp disable download"), "yes")) {
        ftpDisable |= VEMO_SHARE_FTP_NO_DOWNLOAD;
    }

    // These strings point into the hash and into the local strings; VEMOShareAlloc copies each
    // into its own block, so they need to live only until it returns.
    VEMOSHARE share{};
    share.szName = const_cast<char *>(szName);
    share.szComment = const_cast<char *>(SzSLIBSzHashGetValue(pHash, "comment"));
    share.szPath = const_cast<char *>(SzSLIBSzHashGetValue(pHash, "path"));
    share.szInvalidUsers = const_cast<char *>(invalid.c_str());
    share.szWriteList = const_cast<char *>(write.c_str());
    share.szReadList = const_cast<char *>(read.c_str());
    share.fType = fType;
    // Only an exact "no" hides the share; a missing key or any other value keeps it browseable.
    share.browseable = IsExactly(SzSLIBSzHashGetValue(pHash, "browseable"), "no") ? 0 : 1;
    share.ftpDisable = ftpDisable;
    return VEMOShareAlloc(&share);
}

}  // namespace slib::share
